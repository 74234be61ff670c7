/*
 * Builds a complete GGUF file in memory and writes it to disk in one go. The tensors are made
 * first, because the header needs their count and the descriptions need their sizes. Writer then
 * lays down the header, the metadata, the tensor descriptions and the padded tensor data, in the
 * order a reader expects. Token ids, metadata and weights all rest on the order in which
 * vocabulary() lists the tokens.
 */
#include "support/llama_test_model.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace mv::test {
namespace {

constexpr std::uint64_t kAlignment = 32;
constexpr std::uint64_t kEmbd = 64;
constexpr std::uint64_t kFeedForward = 64;
constexpr std::uint32_t kHeads = 2;

// Each metadata value is preceded by its type code; an array adds the code of its elements and
// their count.
enum ValueType : std::uint32_t {
  kUint32 = 4,
  kBool = 7,
  kInt32 = 5,
  kFloat32 = 6,
  kString = 8,
  kArray = 9,
};

// Little-endian byte sink for the GGUF layout.
class Writer {
 public:
  void u32(std::uint32_t v) { raw(&v, sizeof v); }
  void u64(std::uint64_t v) { raw(&v, sizeof v); }
  void i32(std::int32_t v) { raw(&v, sizeof v); }
  void f32(float v) { raw(&v, sizeof v); }
  // An 8-byte length and then the bytes with no terminator, so "ok" takes 10 bytes.
  void str(const std::string& s) {
    u64(s.size());
    raw(s.data(), s.size());
  }
  void raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const char*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  // Rounds the size up to the next multiple of 32, so 70 becomes 96 and 96 stays.
  void pad() {
    while (bytes_.size() % kAlignment != 0) bytes_.push_back(0);
  }
  const std::vector<char>& bytes() const { return bytes_; }

 private:
  std::vector<char> bytes_;
};

struct Tensor {
  std::string name;
  std::vector<std::uint64_t> dims;  // innermost first
  std::vector<float> data;
};

// The data always has as many floats as the dims multiply to: {64, 260} gives 16640.
Tensor make_tensor(std::string name, std::vector<std::uint64_t> dims, float fill = 0.0F) {
  std::uint64_t count = 1;
  for (auto d : dims) count *= d;
  return Tensor{std::move(name), std::move(dims), std::vector<float>(count, fill)};
}

// Ids are positions here: 0 to 2 are the special tokens, byte b is b + 3 (0x41 is 68), and "ok"
// comes last as 259. The token types and the BOS and EOS ids below depend on this order.
std::vector<std::string> vocabulary() {
  std::vector<std::string> tokens{"<unk>", "<s>", "</s>"};
  for (int b = 0; b < 256; ++b) tokens.push_back(fmt::format("<0x{:02X}>", b));
  tokens.push_back("ok");
  return tokens;
}

}  // namespace

Status write_test_llama_model(const std::filesystem::path& out) {
  const auto tokens = vocabulary();
  const std::uint64_t n_vocab = tokens.size();
  const std::uint64_t ok_id = n_vocab - 1;

  std::vector<Tensor> tensors;
  // Every token embeds to e0; only the output row of "ok" is e0, so its logit alone is positive.
  auto embd = make_tensor("token_embd.weight", {kEmbd, n_vocab});
  for (std::uint64_t t = 0; t < n_vocab; ++t) embd.data[t * kEmbd] = 1.0F;
  tensors.push_back(std::move(embd));
  // RMS normalisation of e0 over 64 values divides by about 1/8, so "ok" gets a logit near 8 and
  // the others 0.
  tensors.push_back(make_tensor("output_norm.weight", {kEmbd}, 1.0F));
  auto output = make_tensor("output.weight", {kEmbd, n_vocab});
  output.data[ok_id * kEmbd] = 1.0F;
  tensors.push_back(std::move(output));
  // With zero weights the layer adds nothing to its residual path, so the embedding reaches the
  // output unchanged.
  tensors.push_back(make_tensor("blk.0.attn_norm.weight", {kEmbd}));
  for (const char* name : {"attn_q", "attn_k", "attn_v", "attn_output"}) {
    tensors.push_back(make_tensor(fmt::format("blk.0.{}.weight", name), {kEmbd, kEmbd}));
  }
  tensors.push_back(make_tensor("blk.0.ffn_norm.weight", {kEmbd}));
  tensors.push_back(make_tensor("blk.0.ffn_gate.weight", {kEmbd, kFeedForward}));
  tensors.push_back(make_tensor("blk.0.ffn_up.weight", {kEmbd, kFeedForward}));
  tensors.push_back(make_tensor("blk.0.ffn_down.weight", {kFeedForward, kEmbd}));

  Writer w;
  w.raw("GGUF", 4);
  w.u32(3);
  w.u64(tensors.size());
  // Must equal the number of keys written below; otherwise a reader would take metadata for tensor
  // descriptions or the reverse.
  const std::uint64_t kv_count = 18;
  w.u64(kv_count);
  auto key_str = [&](const std::string& k, const std::string& v) {
    w.str(k);
    w.u32(kString);
    w.str(v);
  };
  auto key_u32 = [&](const std::string& k, std::uint32_t v) {
    w.str(k);
    w.u32(kUint32);
    w.u32(v);
  };
  auto key_f32 = [&](const std::string& k, float v) {
    w.str(k);
    w.u32(kFloat32);
    w.f32(v);
  };
  key_str("general.architecture", "llama");  // 1
  key_str("general.name", "miravane-test");
  key_u32("general.alignment", kAlignment);
  key_u32("llama.context_length", 2048);
  key_u32("llama.embedding_length", kEmbd);  // 5
  key_u32("llama.block_count", 1);
  key_u32("llama.feed_forward_length", kFeedForward);
  key_u32("llama.attention.head_count", kHeads);
  key_u32("llama.attention.head_count_kv", kHeads);
  key_u32("llama.rope.dimension_count", kEmbd / kHeads);  // 10
  key_f32("llama.attention.layer_norm_rms_epsilon", 1e-5F);
  key_str("tokenizer.ggml.model", "llama");
  w.str("tokenizer.ggml.tokens");
  w.u32(kArray);
  w.u32(kString);
  // The tokens, scores and types arrays run in parallel, indexed by token id, so all three have
  // this length.
  w.u64(n_vocab);
  for (const auto& t : tokens) w.str(t);
  w.str("tokenizer.ggml.scores");
  w.u32(kArray);
  w.u32(kFloat32);
  w.u64(n_vocab);
  for (std::uint64_t i = 0; i < n_vocab; ++i) w.f32(0.0F);
  w.str("tokenizer.ggml.token_type");  // 15
  w.u32(kArray);
  w.u32(kInt32);
  w.u64(n_vocab);
  for (std::uint64_t i = 0; i < n_vocab; ++i) {
    // 2 unknown, 3 control, 6 byte, 1 normal
    w.i32(i == 0 ? 2 : i < 3 ? 3 : i < 259 ? 6 : 1);
  }
  key_u32("tokenizer.ggml.bos_token_id", 1);
  key_u32("tokenizer.ggml.eos_token_id", 2);  // 17
  // The chat template writes the BOS text itself; the server would otherwise strip it from the
  // rendered prompt and add the token on its own.
  w.str("tokenizer.ggml.add_bos_token");
  w.u32(kBool);
  w.raw("\0", 1);

  // Offsets count from the start of the data section, not of the file. The rounding must match
  // pad(): 40 bytes of data would put the next tensor at 64.
  std::uint64_t offset = 0;
  for (const auto& t : tensors) {
    w.str(t.name);
    w.u32(static_cast<std::uint32_t>(t.dims.size()));
    for (auto d : t.dims) w.u64(d);
    w.u32(0);  // F32
    w.u64(offset);
    offset += t.data.size() * sizeof(float);
    offset = (offset + kAlignment - 1) / kAlignment * kAlignment;
  }
  // The data section has to start on an aligned position, or the offsets above would miss their
  // tensors.
  w.pad();
  // Same order as the descriptions, since the offsets were summed that way.
  for (const auto& t : tensors) {
    w.raw(t.data.data(), t.data.size() * sizeof(float));
    w.pad();
  }

  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  if (!file) return err(fmt::format("cannot write {}", out.string()));
  file.write(w.bytes().data(), static_cast<std::streamsize>(w.bytes().size()));
  // Closing flushes the last buffered bytes, so a full disk may show only now; hence the second
  // check.
  file.close();
  if (!file) return err(fmt::format("cannot write {}", out.string()));
  return ok_status();
}

}  // namespace mv::test

/*
 * Writes small Whisper model files in the ggml layout that the loader reads front to back: header
 * numbers, mel filters, vocabulary, then named tensors. A random model gets seeded noise as
 * weights. A scripted one has its tokens parsed first, each distinct token is given a direction of
 * its own, and the decoder's position embeddings then carry the direction of the token due at each
 * step, so the output follows the script whatever the audio. The order of writes is part of the
 * format, and in random models also decides which values each tensor draws.
 */
#include "support/whisper_test_model.h"

#include <fmt/format.h>
#include <ggml.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <vector>

#include "core/identity.h"
#include "transcript/model_file.h"

namespace mv::test {

namespace {

// Multilingual layout with 100 languages (as large-v3): the loader adds the special tokens.
constexpr std::int32_t kVocab = 51866;
constexpr std::int32_t kWrittenVocab = 50257;
constexpr std::int32_t kAudioCtx = 1500;
constexpr std::int32_t kTextCtx = 448;
constexpr std::int32_t kMels = 128;
constexpr std::int32_t kFft = 201;
constexpr std::int32_t kFtypeF16 = 1;
// The first id past the written words, so it has no entry in the vocabulary list.
constexpr std::int32_t kEot = 50257;
// The token for time 0; each following id is 0.02 s later.
constexpr std::int32_t kTokenBeg = 50365;
constexpr std::int32_t kBlankId = 220;
constexpr std::int32_t kFirstTextId = 1000;
constexpr int kDirections = 64;  // Sylvester Hadamard order; row 0 is not zero-mean

// Writes numbers in the machine's own byte order. Single writes aren't checked: a failed stream
// stays failed, and finish flushes first so that an error in bytes still buffered shows too.
class Writer {
 public:
  explicit Writer(const std::filesystem::path& path) : out_(path, std::ios::binary) {}
  bool ok() const { return static_cast<bool>(out_); }

  void i32(std::int32_t v) { raw(&v, sizeof v); }
  void u32(std::uint32_t v) { raw(&v, sizeof v); }
  void f32s(const std::vector<float>& v) { raw(v.data(), v.size() * sizeof(float)); }
  void bytes(const std::string& s) { raw(s.data(), s.size()); }
  void raw(const void* p, std::size_t n) { out_.write(static_cast<const char*>(p), n); }
  bool finish() {
    out_.flush();
    return static_cast<bool>(out_);
  }

 private:
  std::ofstream out_;
};

struct Token {
  bool timestamp = false;
  std::int32_t id = 0;
  std::string text;
};

// Splits the script at '|' into text pieces and timestamps in hundredths of a second, and appends
// the end token. An empty script, a doubled bar or a bar at either end yields an empty piece and
// is an error; the loop runs while start equals the size so that a final bar is caught.
Result<std::vector<Token>> parse_script(const std::string& script, int prompt_length) {
  std::vector<Token> tokens;
  std::map<std::string, std::int32_t> text_ids;
  std::size_t start = 0;
  while (start <= script.size()) {
    std::size_t bar = script.find('|', start);
    if (bar == std::string::npos) bar = script.size();
    std::string piece = script.substr(start, bar - start);
    start = bar + 1;
    if (piece.empty()) return err("empty token in the script");
    // At least one character is needed between the brackets, so "<>" is ordinary text.
    if (piece.size() >= 3 && piece.front() == '<' && piece.back() == '>') {
      const std::string digits = piece.substr(1, piece.size() - 2);
      // The limit of five digits also keeps stoi from overflowing.
      if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) {
        return err(fmt::format("bad timestamp token {}", piece));
      }
      const int centis = std::stoi(digits);
      if (centis > 3000) return err(fmt::format("timestamp {} beyond 30 s", piece));
      // Dropped only after the checks, so a malformed timestamp is an error in these runs too.
      if (prompt_length == 4) continue;  // suppressed in no-timestamps runs
      // "<150>" becomes 50365 + 75 = 50440, and an odd "<151>" rounds down to the same id. The
      // greatest, "<3000>", gives 51865, the last id of the vocabulary.
      tokens.push_back({true, kTokenBeg + centis / 2, {}});
      continue;
    }
    std::int32_t id = piece == " " ? kBlankId : 0;
    if (id == 0) {
      // A repeated piece keeps its first id and uses up no new one: "Hi|there|Hi" gives 1000,
      // 1001, 1000.
      auto [it, added] =
          text_ids.emplace(piece, kFirstTextId + static_cast<std::int32_t>(text_ids.size()));
      id = it->second;
    }
    tokens.push_back({false, id, piece});
  }
  tokens.push_back({false, kEot, {}});
  return tokens;
}

// The sign is the parity of the bits row and col share: row 3 gives -1 at column 1 (one shared
// bit) and +1 at column 3 (two). Over 64 columns, distinct rows are orthogonal and every row but 0
// sums to zero; the scripted model relies on both.
double hadamard(int row, int col) {
  return (__builtin_popcount(static_cast<unsigned>(row & col)) % 2) ? -1.0 : 1.0;
}

// One row per mel band, its triangles evenly spaced over the frequency bins. With a step of
// 200/129, about 1.55, band 0 peaks between bins 1 and 2 and gives them about 0.65 and 0.71. Each
// triangle is about 3.1 bins wide, so no band is left empty.
std::vector<float> triangle_mel_filters() {
  std::vector<float> f(static_cast<std::size_t>(kMels) * kFft, 0.0f);
  const double step = static_cast<double>(kFft - 1) / (kMels + 1);
  for (int m = 0; m < kMels; ++m) {
    const double lo = m * step, mid = (m + 1) * step, hi = (m + 2) * step;
    for (int k = 0; k < kFft; ++k) {
      double v = 0;
      if (k > lo && k <= mid) v = (k - lo) / (mid - lo);
      if (k > mid && k < hi) v = (hi - k) / (hi - mid);
      f[static_cast<std::size_t>(m) * kFft + k] = static_cast<float>(v);
    }
  }
  return f;
}

// Holds references to the writer and the options, which must outlive it. One generator serves all
// tensors, so adding or moving a randomly filled tensor changes the values of those after it.
class ModelWriter {
 public:
  ModelWriter(Writer& w, const WhisperTestModelOptions& o) : w_(w), o_(o), rng_(o.seed) {}

  // One tensor; ne in ggml order (fastest-varying first). Weights ("w") are F16.
  void tensor(const std::string& name, std::vector<std::int32_t> ne, bool f16,
              std::vector<float> data = {}) {
    std::size_t n = 1;
    for (auto d : ne) n *= static_cast<std::size_t>(d);
    // No data means default values; data passed in must hold exactly n floats, the product of the
    // dimensions.
    if (data.empty()) data = default_values(name, n);
    // The record's order is fixed: number of dimensions, name length, type, dimensions, name,
    // values.
    w_.i32(static_cast<std::int32_t>(ne.size()));
    w_.i32(static_cast<std::int32_t>(name.size()));
    w_.i32(f16 ? 1 : 0);
    for (auto d : ne) w_.i32(d);
    w_.bytes(name);
    if (f16) {
      std::vector<ggml_fp16_t> half(n);
      ggml_fp32_to_fp16_row(data.data(), half.data(), static_cast<std::int64_t>(n));
      w_.raw(half.data(), n * sizeof(ggml_fp16_t));
    } else {
      w_.f32s(data);
    }
  }

  // One transformer layer, with cross-attention for the decoder only. The loader finds tensors by
  // name and checks their shapes, and the key projection has no bias in this architecture.
  void block(const std::string& prefix, bool cross) {
    const int s = o_.state;
    auto attn = [&](const std::string& p) {
      tensor(p + ".query.weight", {s, s}, true);
      tensor(p + ".query.bias", {s}, false);
      tensor(p + ".key.weight", {s, s}, true);
      tensor(p + ".value.weight", {s, s}, true);
      tensor(p + ".value.bias", {s}, false);
      tensor(p + ".out.weight", {s, s}, true);
      tensor(p + ".out.bias", {s}, false);
    };
    tensor(prefix + ".mlp_ln.weight", {s}, false);
    tensor(prefix + ".mlp_ln.bias", {s}, false);
    tensor(prefix + ".mlp.0.weight", {s, 4 * s}, true);
    tensor(prefix + ".mlp.0.bias", {4 * s}, false);
    tensor(prefix + ".mlp.2.weight", {4 * s, s}, true);
    tensor(prefix + ".mlp.2.bias", {s}, false);
    tensor(prefix + ".attn_ln.weight", {s}, false);
    tensor(prefix + ".attn_ln.bias", {s}, false);
    attn(prefix + ".attn");
    if (cross) {
      tensor(prefix + ".cross_attn_ln.weight", {s}, false);
      tensor(prefix + ".cross_attn_ln.bias", {s}, false);
      attn(prefix + ".cross_attn");
    }
  }

 private:
  // Layer-norm gains 1, biases 0; other weights N(0, 0.02) when random, zero when scripted.
  std::vector<float> default_values(const std::string& name, std::size_t n) {
    // Tested before the zero fill below, as zero gains would wipe out a scripted model's state.
    // "ln_post.weight" needs its own test because it doesn't end in "ln.weight".
    const bool norm_gain = name.ends_with("ln.weight") || name.ends_with("ln_post.weight");
    if (norm_gain) return std::vector<float>(n, 1.0f);
    if (name.ends_with(".bias") || o_.kind == WhisperTestModelOptions::Kind::Scripted) {
      return std::vector<float>(n, 0.0f);
    }
    std::vector<float> v(n);
    for (auto& x : v) x = static_cast<float>(0.02 * normal());
    return v;
  }

  // Box-Muller on our own generator, so a seed gives the same file everywhere.
  double normal() {
    constexpr double two_pi = 6.283185307179586;
    // Adding 1 keeps u1 above zero, where the logarithm would be infinite.
    double u1 = (static_cast<double>(rng_() >> 11) + 1.0) / 9007199254740993.0;
    double u2 = static_cast<double>(rng_() >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(two_pi * u2);
  }

  Writer& w_;
  const WhisperTestModelOptions& o_;
  std::mt19937_64 rng_;
};

}  // namespace

// All options and the script are checked before the file is opened, so a refused request leaves a
// file already at that path untouched.
Status write_whisper_test_model(const std::filesystem::path& out,
                                const WhisperTestModelOptions& o) {
  const bool scripted = o.kind == WhisperTestModelOptions::Kind::Scripted;
  const int text_layers = o.text_layers > 0 ? o.text_layers : o.layers;
  if (o.state < 8 || o.heads < 1 || o.state % o.heads != 0 || o.layers < 1) {
    return err("bad model dimensions");
  }
  std::vector<Token> tokens;
  std::map<std::int32_t, int> direction;  // token id -> Hadamard row
  if (scripted) {
    if (o.prompt_length != 3 && o.prompt_length != 4) return err("prompt length must be 3 or 4");
    if (o.state < kDirections) return err("scripted models need a state of at least 64");
    auto parsed = parse_script(o.script, o.prompt_length);
    if (!parsed) return std::move(parsed).take_error();
    tokens = std::move(*parsed);
    // Rows start at 1, since row 0 is constant and layer normalisation would cancel it. A repeated
    // token keeps its row; timestamps and the end token take one each as well.
    for (const auto& t : tokens) direction.emplace(t.id, static_cast<int>(direction.size()) + 1);
    if (direction.size() >= kDirections) return err("at most 63 distinct tokens in a script");
    // The first token is predicted at the last prompt position, hence the minus 1: with a prompt
    // of 4, up to 445 tokens fit, the end token included.
    if (o.prompt_length - 1 + static_cast<int>(tokens.size()) > kTextCtx) {
      return err("script longer than the text context");
    }
  }

  Writer w(out);
  if (!w.ok()) return err(fmt::format("cannot write {}", out.string()));
  const int s = o.state;
  w.u32(0x67676d6c);
  // Read by position: vocabulary, then context, state, heads and layers for the encoder and again
  // for the decoder, then mel bands and weight type.
  for (std::int32_t v : {kVocab, kAudioCtx, s, o.heads, o.layers, kTextCtx, s, o.heads, text_layers,
                         kMels, kFtypeF16}) {
    w.i32(v);
  }
  w.i32(kMels);
  w.i32(kFft);
  w.f32s(triangle_mel_filters());

  std::vector<std::string> vocab(kWrittenVocab);
  // Filler words, each different, so that a token outside the script can be recognised in a
  // transcript.
  for (std::int32_t i = 0; i < kWrittenVocab; ++i) vocab[i] = fmt::format("[f{}]", i);
  if (o.blank_token) vocab[kBlankId] = " ";
  for (const auto& t : tokens) {
    // Timestamps and the end token have ids beyond this list and would index past its end.
    if (!t.timestamp && t.id != kEot) vocab[t.id] = t.text;
  }
  w.i32(kWrittenVocab);
  for (const auto& word : vocab) {
    w.u32(static_cast<std::uint32_t>(word.size()));
    w.bytes(word);
  }

  ModelWriter m(w, o);
  m.tensor("encoder.positional_embedding", {s, kAudioCtx}, false);
  m.tensor("encoder.conv1.weight", {3, kMels, s}, true);
  m.tensor("encoder.conv1.bias", {1, s}, false);
  m.tensor("encoder.conv2.weight", {3, s, s}, true);
  m.tensor("encoder.conv2.bias", {1, s}, false);
  m.tensor("encoder.ln_post.weight", {s}, false);
  m.tensor("encoder.ln_post.bias", {s}, false);
  for (int l = 0; l < o.layers; ++l) m.block(fmt::format("encoder.blocks.{}", l), false);

  // Scripted: every block adds nothing, so the last state is LN(tok_emb[cur] + pos_emb[pos]) and
  // the tied output picks the token whose direction the position carries.
  std::vector<float> token_emb, pos_emb;
  if (scripted) {
    // Entries of 1/8 over 64 dimensions give each direction length 1. Dimensions past the 64th
    // stay zero.
    auto u = [&](int row, int dim) { return static_cast<float>(hadamard(row, dim) / 8.0); };
    token_emb.assign(static_cast<std::size_t>(kVocab) * s, 0.0f);
    for (const auto& [id, row] : direction) {
      for (int d = 0; d < kDirections; ++d)
        token_emb[static_cast<std::size_t>(id) * s + d] = 2.5f * u(row, d);
    }
    pos_emb.assign(static_cast<std::size_t>(kTextCtx) * s, 0.0f);
    for (std::size_t k = 0; k < tokens.size(); ++k) {
      // With a prompt of 3 the first token sits at position 2, that of the last prompt token,
      // whose output is the first one decoded.
      const std::size_t pos = o.prompt_length - 1 + k;
      const int row = direction.at(tokens[k].id);
      // 40 against 2.5 lets the position outweigh the current token. With a state of 64,
      // normalising gives the vector length 8, so the due token scores about 2.5 * 8 * 40 / 40.08
      // = 19.96, a different current token about 1.25, and the others 0.
      for (int d = 0; d < kDirections; ++d) pos_emb[pos * s + d] = 40.0f * u(row, d);
    }
  }
  // In a random model both vectors are still empty here, so these two tensors get random values
  // like the rest.
  m.tensor("decoder.positional_embedding", {s, kTextCtx}, false, pos_emb);
  m.tensor("decoder.token_embedding.weight", {s, kVocab}, true, token_emb);
  m.tensor("decoder.ln.weight", {s}, false);
  m.tensor("decoder.ln.bias", {s}, false);
  for (int l = 0; l < text_layers; ++l) m.block(fmt::format("decoder.blocks.{}", l), true);

  if (!w.finish()) return err(fmt::format("cannot write {}", out.string()));
  return ok_status();
}

Status write_scripted_whisper_model(const std::filesystem::path& out, const std::string& script,
                                    int prompt_length) {
  WhisperTestModelOptions o;
  o.kind = WhisperTestModelOptions::Kind::Scripted;
  o.script = script;
  o.prompt_length = prompt_length;
  return write_whisper_test_model(out, o);
}

Status install_scripted_whisper_model(const std::filesystem::path& data, const std::string& script,
                                      int prompt_length) {
  // The model goes under the app's identifier inside the given data folder, with the file name the
  // app's own code defines; a model already there is overwritten.
  const auto model = data / config::kIdentifier / "whisper" / kWhisperModelFileName;
  std::error_code ec;
  std::filesystem::create_directories(model.parent_path(), ec);
  if (ec)
    return err(fmt::format("cannot create {}: {}", model.parent_path().string(), ec.message()));
  return write_scripted_whisper_model(model, script, prompt_length);
}

Status write_random_whisper_model(const std::filesystem::path& out, std::uint64_t seed) {
  WhisperTestModelOptions o;
  o.seed = seed;
  return write_whisper_test_model(out, o);
}

}  // namespace mv::test

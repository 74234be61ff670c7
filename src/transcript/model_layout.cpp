#include "transcript/model_layout.h"

#include <fmt/format.h>
#include <ggml.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "platform/file_access.h"

namespace mv {

namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;

// whisper.cpp works in 30-s windows: 1,500 audio positions, 448 text positions, and a
// vocabulary laid out for exactly these sizes (English only, multilingual, large-v3). Layer
// counts and mel bands go well past the largest published models (32 layers, 128 bands) and
// keep the check's own memory small.
constexpr std::int32_t kMinVocab = 51'864, kMaxVocab = 51'866;
constexpr std::int32_t kMaxAudioCtx = 1'500, kMaxTextCtx = 448;
constexpr std::int32_t kMaxLayers = 128, kMaxMels = 512;
// Released models have 6 to 20 heads of 64 channels. A full window's attention holds 1,500 x
// 1,500 scores a head, so many narrow heads need gigabytes a file of their size never would;
// these bounds keep near the released ones and still pass the small test models (2 of 32).
constexpr std::int32_t kMaxHeads = 32, kMinHeadChannels = 32;
constexpr std::int32_t kFftBins = 201;  // 1 + 400 / 2, what the spectrogram assumes
constexpr std::uint32_t kMaxTokenBytes = 1'024;
constexpr std::int32_t kMaxTensorName = 256;
// A tensor's record before its data: dims, name length, type, one extent, a short name.
constexpr std::uint64_t kMinTensorRecord = 12 + 4 + 8;

struct Hparams {
  std::int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
      n_text_state, n_text_head, n_text_layer, n_mels, ftype;
};

Error damaged(const std::string& detail) {
  return err(fmt::format(fmt::runtime(kDamagedModelText), detail));
}

// The weight types whisper.cpp's converter and quantizer write; anything else would reach an
// assert in ggml. The version factor is stripped as whisper.cpp does.
std::optional<ggml_type> weight_type(std::int32_t ftype) {
  switch (ftype % GGML_QNT_VERSION_FACTOR) {
    case GGML_FTYPE_ALL_F32:
      return GGML_TYPE_F32;
    case GGML_FTYPE_MOSTLY_F16:
      return GGML_TYPE_F16;
    case GGML_FTYPE_MOSTLY_Q4_0:
      return GGML_TYPE_Q4_0;
    case GGML_FTYPE_MOSTLY_Q4_1:
      return GGML_TYPE_Q4_1;
    case GGML_FTYPE_MOSTLY_Q8_0:
      return GGML_TYPE_Q8_0;
    case GGML_FTYPE_MOSTLY_Q5_0:
      return GGML_TYPE_Q5_0;
    case GGML_FTYPE_MOSTLY_Q5_1:
      return GGML_TYPE_Q5_1;
    case GGML_FTYPE_MOSTLY_Q2_K:
      return GGML_TYPE_Q2_K;
    case GGML_FTYPE_MOSTLY_Q3_K:
      return GGML_TYPE_Q3_K;
    case GGML_FTYPE_MOSTLY_Q4_K:
      return GGML_TYPE_Q4_K;
    case GGML_FTYPE_MOSTLY_Q5_K:
      return GGML_TYPE_Q5_K;
    case GGML_FTYPE_MOSTLY_Q6_K:
      return GGML_TYPE_Q6_K;
    default:
      return std::nullopt;
  }
}

// The file read front to back through a small buffer; the header, filters and vocabulary are
// many small reads.
class LayoutReader {
 public:
  LayoutReader(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t offset() const { return offset_; }
  std::uint64_t left() const { return size_ - offset_; }

  // False when the file ends first.
  Result<bool> read(void* out, std::size_t n) {
    if (n > left()) return false;
    if (offset_ < start_ || offset_ + n > start_ + buffer_.size()) {
      buffer_.resize(std::max<std::size_t>(n, kBuffer));
      auto got = platform::read_at(fd_, buffer_.data(), buffer_.size(), offset_);
      if (!got) return std::move(got).take_error();
      buffer_.resize(*got);
      start_ = offset_;
      if (*got < n) return false;  // shorter than its stat said
    }
    std::memcpy(out, buffer_.data() + (offset_ - start_), n);
    offset_ += n;
    return true;
  }

  bool skip(std::uint64_t n) {
    if (n > left()) return false;
    offset_ += n;
    return true;
  }

 private:
  static constexpr std::size_t kBuffer = 64 << 10;
  int fd_;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;
  std::uint64_t start_ = 0;
  std::vector<char> buffer_;
};

// Reads one little-endian 32-bit field; none when the file ends first (or on a read error,
// which `failure` then holds).
template <class T>
std::optional<T> read_field(LayoutReader& in, std::optional<Error>& failure) {
  T value{};
  auto got = in.read(&value, sizeof value);
  if (!got) failure = std::move(got).take_error();
  if (!got || !*got) return std::nullopt;
  return value;
}

Status check_ranges(const Hparams& h) {
  if (h.n_vocab < kMinVocab || h.n_vocab > kMaxVocab) {
    return damaged(fmt::format("vocabulary size {} (whisper models have {} to {})", h.n_vocab,
                               kMinVocab, kMaxVocab));
  }
  if (h.n_audio_ctx < 1 || h.n_audio_ctx > kMaxAudioCtx) {
    return damaged(fmt::format("audio context {} (1 to {})", h.n_audio_ctx, kMaxAudioCtx));
  }
  if (h.n_text_ctx < 1 || h.n_text_ctx > kMaxTextCtx) {
    return damaged(fmt::format("text context {} (1 to {})", h.n_text_ctx, kMaxTextCtx));
  }
  if (h.n_audio_state < 1) return damaged(fmt::format("audio state {}", h.n_audio_state));
  if (h.n_text_state != h.n_audio_state) {
    return damaged(
        fmt::format("text state {} differs from audio state {}", h.n_text_state, h.n_audio_state));
  }
  for (const auto& [what, heads] : {std::pair{"audio", h.n_audio_head}, {"text", h.n_text_head}}) {
    if (heads < 1 || h.n_audio_state % heads != 0) {
      return damaged(
          fmt::format("{} heads {} (must divide the state {})", what, heads, h.n_audio_state));
    }
    if (heads > kMaxHeads) {
      return damaged(fmt::format("{} heads {} (at most {})", what, heads, kMaxHeads));
    }
    if (h.n_audio_state / heads < kMinHeadChannels) {
      return damaged(fmt::format("{} heads {} of {} channels (at least {} each)", what, heads,
                                 h.n_audio_state / heads, kMinHeadChannels));
    }
  }
  for (const auto& [what, layers] :
       {std::pair{"audio", h.n_audio_layer}, {"text", h.n_text_layer}}) {
    if (layers < 1 || layers > kMaxLayers) {
      return damaged(fmt::format("{} layers {} (1 to {})", what, layers, kMaxLayers));
    }
  }
  if (h.n_mels < 1 || h.n_mels > kMaxMels) {
    return damaged(fmt::format("mel bands {} (1 to {})", h.n_mels, kMaxMels));
  }
  if (h.ftype < 0 || !weight_type(h.ftype)) {
    return damaged(fmt::format("unknown weight type {}", h.ftype));
  }
  return ok_status();
}

struct ExpectedTensor {
  ggml_type type;
  std::array<std::int64_t, 4> ne;
  bool seen = false;
};

// Bytes of a tensor of `type` and extents `ne`; none when the rows don't fill whole blocks.
std::optional<std::uint64_t> tensor_bytes(ggml_type type, const std::array<std::int64_t, 4>& ne) {
  const auto block = static_cast<std::uint64_t>(ggml_blck_size(type));
  const auto row = static_cast<std::uint64_t>(ne[0]);
  if (block == 0 || row % block != 0) return std::nullopt;
  return row / block * ggml_type_size(type) * static_cast<std::uint64_t>(ne[1] * ne[2] * ne[3]);
}

// The tensors whisper.cpp creates for these parameters, by name, as its loader lays them out.
std::map<std::string, ExpectedTensor> expected_tensors(const Hparams& h) {
  const ggml_type w = *weight_type(h.ftype);
  const ggml_type conv = w == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
  const ggml_type f32 = GGML_TYPE_F32;
  const std::int64_t s = h.n_audio_state;
  std::map<std::string, ExpectedTensor> out;
  auto add = [&](std::string name, ggml_type type, std::int64_t n0, std::int64_t n1 = 1,
                 std::int64_t n2 = 1) {
    out.emplace(std::move(name), ExpectedTensor{type, {n0, n1, n2, 1}});
  };
  // One attention (self or cross): query and value with biases, key without, output.
  auto attention = [&](const std::string& p) {
    add(p + "_ln.weight", f32, s);
    add(p + "_ln.bias", f32, s);
    add(p + ".query.weight", w, s, s);
    add(p + ".query.bias", f32, s);
    add(p + ".key.weight", w, s, s);
    add(p + ".value.weight", w, s, s);
    add(p + ".value.bias", f32, s);
    add(p + ".out.weight", w, s, s);
    add(p + ".out.bias", f32, s);
  };
  auto block = [&](const std::string& p) {
    add(p + "mlp_ln.weight", f32, s);
    add(p + "mlp_ln.bias", f32, s);
    add(p + "mlp.0.weight", w, s, 4 * s);
    add(p + "mlp.0.bias", f32, 4 * s);
    add(p + "mlp.2.weight", w, 4 * s, s);
    add(p + "mlp.2.bias", f32, s);
    attention(p + "attn");
  };
  add("encoder.positional_embedding", f32, s, h.n_audio_ctx);
  add("encoder.conv1.weight", conv, 3, h.n_mels, s);
  add("encoder.conv1.bias", f32, 1, s);
  add("encoder.conv2.weight", conv, 3, s, s);
  add("encoder.conv2.bias", f32, 1, s);
  add("encoder.ln_post.weight", f32, s);
  add("encoder.ln_post.bias", f32, s);
  for (int i = 0; i < h.n_audio_layer; ++i) block(fmt::format("encoder.blocks.{}.", i));
  add("decoder.positional_embedding", f32, s, h.n_text_ctx);
  add("decoder.token_embedding.weight", w, s, h.n_vocab);
  add("decoder.ln.weight", f32, s);
  add("decoder.ln.bias", f32, s);
  for (int i = 0; i < h.n_text_layer; ++i) {
    const std::string p = fmt::format("decoder.blocks.{}.", i);
    block(p);
    attention(p + "cross_attn");
  }
  return out;
}

// Every expected tensor's length fits whole rows, and together with a record each they fit in
// what is left of the file. The state is bounded first, so no product below overflows.
Status check_tensor_room(const Hparams& h, const std::map<std::string, ExpectedTensor>& tensors,
                         std::uint64_t left) {
  const auto s = static_cast<std::uint64_t>(h.n_audio_state);
  if (s * s / 4 > left) {
    return damaged(fmt::format("state {} needs more than the file's remaining {} bytes", s, left));
  }
  std::uint64_t total = 0;
  for (const auto& [name, t] : tensors) {
    const auto bytes = tensor_bytes(t.type, t.ne);
    if (!bytes) return damaged(fmt::format("tensor {} does not fill whole blocks", name));
    total += *bytes + kMinTensorRecord;
  }
  if (total > left) {
    return damaged(fmt::format("{} audio and {} text layers need {} bytes, the file holds {}",
                               h.n_audio_layer, h.n_text_layer, total, left));
  }
  return ok_status();
}

Status check_filters_and_vocabulary(LayoutReader& in, const Hparams& h) {
  std::optional<Error> failure;
  const auto n_mel = read_field<std::int32_t>(in, failure);
  const auto n_fft = read_field<std::int32_t>(in, failure);
  if (failure) return std::move(*failure);
  if (!n_mel || !n_fft) return damaged("cut short in the mel filters");
  if (*n_mel != h.n_mels || *n_fft != kFftBins) {
    return damaged(fmt::format("mel filters {}x{} (the header says {}x{})", *n_mel, *n_fft,
                               h.n_mels, kFftBins));
  }
  if (!in.skip(std::uint64_t{4} * kFftBins * static_cast<std::uint64_t>(h.n_mels))) {
    return damaged("cut short in the mel filters");
  }
  const auto count = read_field<std::int32_t>(in, failure);
  if (failure) return std::move(*failure);
  if (!count) return damaged("cut short before the vocabulary");
  if (*count < 0 || *count > h.n_vocab) {
    return damaged(fmt::format("vocabulary of {} tokens (at most {})", *count, h.n_vocab));
  }
  for (std::int32_t i = 0; i < *count; ++i) {
    const auto len = read_field<std::uint32_t>(in, failure);
    if (failure) return std::move(*failure);
    if (!len || !in.skip(len.value_or(0))) return damaged("cut short in the vocabulary");
    if (*len > kMaxTokenBytes) {
      return damaged(fmt::format("token {} of {} bytes (at most {})", i, *len, kMaxTokenBytes));
    }
  }
  return ok_status();
}

Status check_tensors(LayoutReader& in, std::map<std::string, ExpectedTensor>& tensors) {
  std::optional<Error> failure;
  while (in.left() > 0) {
    const auto n_dims = read_field<std::int32_t>(in, failure);
    const auto name_len = read_field<std::int32_t>(in, failure);
    const auto ttype = read_field<std::int32_t>(in, failure);
    if (failure) return std::move(*failure);
    if (!ttype) return damaged("cut short in a tensor's header");
    if (*n_dims < 1 || *n_dims > 4)
      return damaged(fmt::format("a tensor of {} dimensions", *n_dims));
    if (*name_len < 1 || *name_len > kMaxTensorName) {
      return damaged(fmt::format("a tensor name of {} bytes", *name_len));
    }
    std::array<std::int64_t, 4> ne{1, 1, 1, 1};
    for (std::int32_t d = 0; d < *n_dims; ++d) {
      const auto extent = read_field<std::int32_t>(in, failure);
      if (failure) return std::move(*failure);
      if (!extent) return damaged("cut short in a tensor's header");
      ne[static_cast<std::size_t>(d)] = *extent;
    }
    std::string name(static_cast<std::size_t>(*name_len), '\0');
    auto got = in.read(name.data(), name.size());
    if (!got) return std::move(got).take_error();
    if (!*got) return damaged("cut short in a tensor's name");
    const auto it = tensors.find(name);
    // The name is quoted only once it is known to be one of ours.
    if (it == tensors.end()) return damaged("a tensor whisper doesn't know");
    ExpectedTensor& t = it->second;
    if (t.seen) return damaged(fmt::format("tensor {} twice", name));
    if (ne != t.ne) {
      return damaged(fmt::format("tensor {} of shape [{}] (expected [{}])", name,
                                 fmt::join(ne, ", "), fmt::join(t.ne, ", ")));
    }
    if (*ttype != t.type) {
      return damaged(fmt::format("tensor {} of type {} (expected {})", name, *ttype,
                                 static_cast<int>(t.type)));
    }
    if (!in.skip(*tensor_bytes(t.type, t.ne))) return damaged(fmt::format("cut short in {}", name));
    t.seen = true;
  }
  for (const auto& [name, t] : tensors) {
    if (!t.seen) return damaged(fmt::format("tensor {} is missing", name));
  }
  return ok_status();
}

}  // namespace

Status check_whisper_model_layout(int fd, std::uint64_t size) {
  LayoutReader in(fd, size);
  std::optional<Error> failure;
  const auto magic = read_field<std::uint32_t>(in, failure);
  if (failure) return std::move(*failure);
  if (magic != kGgmlMagic) return damaged("not a ggml model");
  std::array<std::int32_t, 11> fields{};
  auto got = in.read(fields.data(), sizeof fields);
  if (!got) return std::move(got).take_error();
  if (!*got) return damaged("cut short in the header");
  const Hparams h{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                  fields[6], fields[7], fields[8], fields[9], fields[10]};
  if (auto ranges = check_ranges(h); !ranges) return ranges;
  if (auto front = check_filters_and_vocabulary(in, h); !front) return front;
  auto tensors = expected_tensors(h);
  if (auto room = check_tensor_room(h, tensors, in.left()); !room) return room;
  return check_tensors(in, tensors);
}

}  // namespace mv

/*
 * Sends captured audio over a WebSocket to the speech recognition server on this machine and
 * passes the text that comes back on for translation. One SpeechConnection lasts for one call: it
 * connects, announces the session, throws away old audio, then streams. While streaming, a timer
 * chain sends audio or padding and a read chain takes the server's messages. Both run as handlers
 * on one event loop on the calling thread, so the members they share need no lock. The first call
 * of finish settles the outcome and shuts both chains down.
 */
#include "live_translate/speech_client.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "integrations/http_target.h"
#include "live_translate/engine_process.h"
#include "live_translate/live_session.h"

namespace mv {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr Msg kConnectFailed{"Couldn't connect to speech recognition: {}",
                             "音声認識に接続できません: {}"};
constexpr Msg kConnectionLost{"Lost the connection to speech recognition",
                              "音声認識との接続が切れました"};

constexpr const char* kRealtimePath = "/v1/audio/transcriptions/realtime";
constexpr const char* kAnnouncement =
    R"({"session":{"automatic_punctuation":true,"sample_rate":16000},"type":"session.update"})";
constexpr const char* kDeltaType = "conversation.item.input_audio_transcription.delta";
constexpr const char* kCompletedType = "conversation.item.input_audio_transcription.completed";
// A server that accepts and never answers would otherwise hold the session.
constexpr long kConnectLimitMs = 5000;
// How long a Close waits for the server's answer before the call ends anyway.
constexpr auto kCloseWait = std::chrono::milliseconds(500);
// How often the stop signal is looked at while connecting.
constexpr auto kConnectPoll = std::chrono::milliseconds(20);

std::string text_member(const json& message, const char* name) {
  if (!message.is_object()) return {};
  auto found = message.find(name);
  if (found == message.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// One connection to the speech server, driven on its own event loop on the calling thread.
class SpeechConnection {
 public:
  SpeechConnection(App& app, SharedFlag stop, const TranslationSender& sender,
                   std::shared_ptr<CaptionActivity> activity, AudioReceiver& audio,
                   SentenceBuffer& buffer)
      : app_(app),
        stop_(std::move(stop)),
        sender_(sender),
        activity_(std::move(activity)),
        audio_(audio),
        buffer_(buffer) {}

  // A stop raised while connecting leaves connect with an ok status, so stopped_ has to be looked
  // at as well, or streaming would go on over a closed socket. If the loop runs dry without finish
  // having been called, the connection counts as lost.
  Status run() {
    if (auto connected = connect(); !connected || stopped_) return connected;
    if (auto announced = announce(); !announced) return announced;
    drain_audio();
    stream();
    if (!result_) return err(localized(kConnectionLost));
    return std::move(*result_);
  }

 private:
  // Runs the loop until `done`, looking at the stop signal meanwhile; a raised signal cancels
  // what is pending.
  void run_watching_stop(const bool& done) {
    io_.restart();
    // After a cancel the loop still turns until `done`: the pending handler writes to locals of
    // connect by reference and must have run before connect returns.
    while (!done) {
      io_.run_one_for(kConnectPoll);
      if (!done && stop_->load() && !stopped_) {
        stopped_ = true;
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
      }
    }
  }

  Status connect() {
    const std::uint16_t port = engine_port(EngineSlot::Speech);
    auto& lowest = beast::get_lowest_layer(ws_);
    // Set once for both steps, so the TCP connection and the WebSocket handshake share one limit.
    lowest.expires_after(std::chrono::milliseconds(
        integrations::time_limit_ms(kConnectLimitMs, "MIRAVANE_TEST_SPEECH_CONNECT_MS")));
    error_code ec;
    bool done = false;
    lowest.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), [&](error_code e) {
      ec = e;
      done = true;
    });
    run_watching_stop(done);
    if (stopped_) return ok_status();
    if (ec) return err(localized(kConnectFailed, ec.message()));

    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.erase(beast::http::field::user_agent);
      request.set(beast::http::field::connection, "Upgrade");
    }));
    done = false;
    ws_.async_handshake("127.0.0.1:" + std::to_string(port), kRealtimePath, [&](error_code e) {
      ec = e;
      done = true;
    });
    run_watching_stop(done);
    if (stopped_) return ok_status();
    if (ec) return err(localized(kConnectFailed, ec.message()));
    // Left in place, the limit would also cut off the streaming that follows.
    lowest.expires_never();
    ws_.read_message_max(SPEECH_MESSAGE_MAX);
    return ok_status();
  }

  Status announce() {
    error_code ec;
    bool done = false;
    ws_.text(true);
    ws_.async_write(asio::buffer(std::string_view(kAnnouncement)), [&](error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    io_.restart();
    while (!done) io_.run_one();
    if (ec) return err(ec.message());
    return ok_status();
  }

  // Audio captured before the connection was ready is never sent.
  void drain_audio() {
    ChannelState state = ChannelState::Item;
    while (state == ChannelState::Item) audio_.try_recv(state);
  }

  void stream() {
    // 1280 zero bytes are 640 samples of 16 bits, which is 40 ms at the announced 16000 Hz: one
    // tick's worth of silence.
    silence_.assign(SILENCE_BLOCK, 0);
    start_ = SpeechClock::now();
    // Counting from the start lets padding begin after 150 ms even when no audio has come yet.
    ticker_.last_audio = start_;
    schedule_tick(start_);
    start_read();
    // The loop stops itself whenever it runs out of work; it starts afresh for each phase.
    io_.restart();
    io_.run();
  }

  // Only the first result counts. Cancelling the timer and closing the socket makes the pending
  // handlers come back, see result_ and start nothing new, so io_.run() runs out of work and
  // stream returns.
  void finish(Status result) {
    if (result_) return;
    result_ = std::move(result);
    timer_.cancel();
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // The wait may already have completed when finish cancels the timer, and its handler then gets
  // no error; result_ is checked for that case.
  void schedule_tick(SpeechClock::time_point at) {
    timer_.expires_at(at);
    timer_.async_wait([this](error_code ec) {
      if (!ec && !result_) on_tick();
    });
  }

  // Reached only when a tick sent nothing or its send has ended, so two writes never overlap,
  // which a Beast stream doesn't allow. Ticks missed during a slow send are skipped, not made up.
  void after_tick() {
    if (!result_) schedule_tick(next_speech_tick(start_, SpeechClock::now()));
  }

  void on_tick() {
    if (stop_->load()) return close_on_stop();
    batch_.clear();
    ChannelState state = ChannelState::Item;
    while (state == ChannelState::Item) {
      auto chunk = audio_.try_recv(state);
      if (chunk) batch_.insert(batch_.end(), chunk->begin(), chunk->end());
    }
    switch (ticker_.decide(!batch_.empty(), SpeechClock::now())) {
      case TickSend::Batch:
        // Samples go out as 16-bit little-endian: -2 is 0xFFFE and becomes FE FF. bytes_ is a
        // member because the buffer has to live until the write completes, after this call has
        // returned.
        bytes_.resize(batch_.size() * 2);
        for (std::size_t i = 0; i < batch_.size(); ++i) {
          const auto sample = static_cast<std::uint16_t>(batch_[i]);
          bytes_[2 * i] = static_cast<std::uint8_t>(sample & 0xFF);
          bytes_[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
        }
        return send_binary(asio::buffer(bytes_));
      case TickSend::Padding:
        return send_binary(asio::buffer(silence_));
      case TickSend::Nothing:
        break;
    }
    after_tick();
  }

  // The order on completion matters: writing_ falls first, then a read held back meanwhile is
  // handled, since it may end the session. Only then does the send's own result count, and only a
  // good send leads to the next tick.
  void send_binary(asio::const_buffer data) {
    writing_ = true;
    ws_.binary(true);
    ws_.async_write(data, [this](error_code ec, std::size_t) {
      writing_ = false;
      if (held_read_) {
        const error_code read_ec = *held_read_;
        held_read_.reset();
        on_read(read_ec);
      }
      if (result_) return;
      if (ec == asio::error::operation_aborted) {
        // A read that failed the connection cancels the send; its own error says why.
        write_aborted_ = ec;
        return;
      }
      if (ec) return finish(err(ec.message()));
      after_tick();
    });
  }

  // Called from a tick, when no write is under way. closing_ keeps the pending read from being
  // handled or renewed. The timer and the Close both end in finish, and whichever comes second
  // does nothing.
  void close_on_stop() {
    closing_ = true;
    // The answer to the Close is not waited for long, and its outcome doesn't matter.
    timer_.expires_after(kCloseWait);
    timer_.async_wait([this](error_code) { finish(ok_status()); });
    ws_.async_close(websocket::close_reason{}, [this](error_code) { finish(ok_status()); });
  }

  void start_read() {
    ws_.async_read(incoming_, [this](error_code ec, std::size_t) {
      if (result_ || closing_) return;
      // Nothing is handled while a send is under way; it is taken up when the send ends.
      if (writing_) {
        held_read_ = ec;
        return;
      }
      on_read(ec);
    });
  }

  void on_read(error_code ec) {
    if (ec == websocket::error::closed) return finish(err(localized(kConnectionLost)));
    if (ec) return finish(err(ec.message()));
    // The send was cancelled but this read brought no error of its own, so the send's error is the
    // one reported.
    if (write_aborted_) return finish(err(write_aborted_->message()));
    if (ws_.got_text()) handle_text(beast::buffers_to_string(incoming_.data()));
    // async_read appends to the buffer, so without this the next message would follow the old
    // one's bytes.
    incoming_.consume(incoming_.size());
    if (!result_) start_read();
  }

  // A message that can't be read as strict JSON is skipped and the connection goes on. The
  // server's error is looked at before the captions, so it ends the session even while they are
  // active.
  void handle_text(const std::string& text) {
    auto read = read_strict_json(text);
    if (!read) return;
    const json& message = *read;
    const std::string type = text_member(message, "type");
    if (type == "error") {
      const auto found = message.is_object() ? message.find("message") : message.end();
      const bool has_text = found != message.end() && found->is_string();
      return finish(err(has_text ? truncate_chars(found->get<std::string>(), kPeerTextQuote)
                                 : std::string("error")));
    }
    if (activity_ && captions_recently_active(*activity_)) {
      // Captions win: what speech had pending is finished once, the message dropped.
      if (!is_blank(std::string_view(buffer_.text).substr(buffer_.consumed)))
        flush_speech_buffer(app_, buffer_, sender_);
      return;
    }
    if (type == kCompletedType) return flush_speech_buffer(app_, buffer_, sender_);
    if (type == kDeltaType) {
      SegmentPayloads payloads;
      TranslationRequests requests =
          append_and_cut_sentences(buffer_, text_member(message, "delta"), payloads);
      dispatch_segments(app_, payloads, requests, sender_);
    }
  }

  App& app_;
  SharedFlag stop_;
  const TranslationSender& sender_;
  std::shared_ptr<CaptionActivity> activity_;
  AudioReceiver& audio_;
  SentenceBuffer& buffer_;

  // Declared before the stream and the timer, which are built on it and must be destroyed before
  // it.
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  asio::steady_timer timer_{io_};
  beast::flat_buffer incoming_;
  SpeechTicker ticker_;
  SpeechClock::time_point start_;
  std::vector<std::int16_t> batch_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> silence_;
  std::optional<Status> result_;
  std::optional<error_code> held_read_;
  std::optional<error_code> write_aborted_;
  bool stopped_ = false;
  bool writing_ = false;
  bool closing_ = false;
};

}  // namespace

TickSend SpeechTicker::decide(bool has_audio, SpeechClock::time_point now) {
  if (has_audio) {
    last_audio = now;
    return TickSend::Batch;
  }
  // Both limits are exclusive. With audio last at 0 ms and ticks every 40 ms, 120 sends nothing,
  // 160 starts the padding, 2960 is the last to pad and 3000 sends nothing. A `now` before
  // last_audio counts as no quiet at all.
  const auto quiet = std::max(now - last_audio, SpeechClock::duration::zero());
  if (quiet > SILENCE_PAD_AFTER && quiet < SILENCE_PAD_UNTIL) return TickSend::Padding;
  return TickSend::Nothing;
}

SpeechClock::time_point next_speech_tick(SpeechClock::time_point start,
                                         SpeechClock::time_point now) {
  if (now < start) return start;
  // The division drops the remainder: 95 ms after the start gives 2, so the next tick is at 120
  // ms. Exactly 80 ms gives 120 too, never the present moment.
  const auto passed = (now - start) / SPEECH_TICK;
  return start + (passed + 1) * SPEECH_TICK;
}

// Blocks until the session ends. Text not yet flushed by then stays in the caller's buffer.
Status stream_speech_recognition(App& app, SharedFlag stop, const TranslationSender& sender,
                                 std::shared_ptr<CaptionActivity> caption_activity,
                                 AudioReceiver& audio, SentenceBuffer& buffer) {
  SpeechConnection connection(app, std::move(stop), sender, std::move(caption_activity), audio,
                              buffer);
  return connection.run();
}

}  // namespace mv

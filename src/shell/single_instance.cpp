/*
 * Lets one process per instance folder run as the application and passes the arguments of later
 * launches to it over a Unix socket. An exclusive file lock decides who is first. The holder
 * listens and serves connections on its own thread, queueing each decoded launch under a mutex
 * until a callback is set. A process that finds the lock taken connects, sends its working folder
 * and arguments as one length-prefixed message and waits for a one-byte confirmation. The lock
 * must be held before the socket is replaced, and until it is removed again.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/identity.h"
#include "core/messages.h"
#include "platform/process.h"

namespace mv::shell {

namespace {

using platform::UniqueFd;

constexpr char kMagic[4] = {'M', 'V', 'I', '1'};
constexpr char kAck = 'K';
// How long one side waits for the other inside a hand-over.
constexpr int kIoTimeoutSeconds = 5;
// How long a new launch keeps trying to reach an instance that holds the lock.
constexpr auto kReachDeadline = std::chrono::seconds(15);

std::string lock_path(const std::string& dir) {
  return dir + "/" + config::kIdentifier + ".lock";
}
std::string socket_path(const std::string& dir) {
  return dir + "/" + config::kIdentifier + ".sock";
}

// Writes the low byte first whatever the machine's byte order: 258 becomes the bytes 2, 1, 0, 0.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Reverses put_u32 without a bounds check, so the caller must know that four bytes exist from
// `at`. The cast through unsigned char keeps bytes above 127 from being sign-extended into the
// higher bits.
std::uint32_t get_u32(const std::string& in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}

// A folder only we can use: a real folder (not a link), ours, closed to group and others.
bool is_private_dir(const std::string& path) {
  struct stat st {};
  // The mask rejects a single group or other permission: 0700 passes, while 0750 leaves 050 and
  // fails.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

Result<sockaddr_un> socket_address(const std::string& dir) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket_path(dir);
  // A path exactly as long as sun_path is refused too, because the copy below includes the
  // terminating zero.
  if (path.size() >= sizeof addr.sun_path) {
    return err("the instance folder's path is too long for a local socket: " + dir);
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// The limit holds for each send or receive call, not for the whole transfer, so a peer that keeps
// sending small pieces can take longer in total.
void set_timeouts(int fd) {
  timeval tv{kIoTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Asks the kernel for the peer's user rather than anything the peer sends. Both ends use it: the
// server before it reads, the new launch before it writes.
bool same_user_peer(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

Status write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // A stream socket may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
    // peer into an EPIPE error instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return err(os_error_text(n < 0 ? errno : EPIPE));
    }
  }
  return ok_status();
}

// Reads exactly `size` bytes; a timeout or an early end fails.
Result<std::string> read_exact(int fd, std::size_t size) {
  std::string out(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd, out.data() + done, size - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return err(n == 0 ? "the connection ended early" : os_error_text(errno));
    }
  }
  return out;
}

Result<SecondLaunch> receive_hand_over(int fd) {
  auto header = read_exact(fd, 8);
  if (!header) return std::move(header).take_error();
  if (std::memcmp(header->data(), kMagic, 4) != 0) return err("not a hand-over");
  const std::uint32_t size = get_u32(*header, 4);
  // Checked before read_exact, which allocates the full size up front, so an announced length
  // can't cause a larger allocation than the limit.
  if (size > kMaxHandOverBytes) return err("hand-over too large");
  auto body = read_exact(fd, size);
  if (!body) return std::move(body).take_error();
  return decode_hand_over(*header + *body);
}

}  // namespace

// The header is the four magic bytes and the body's length; the body is the working folder, then
// each argument, each behind its own length. For the folder "/a" and the argument "x" the body is
// (4+2)+(4+1) = 11 bytes and the message 19.
std::string encode_hand_over(const SecondLaunch& launch) {
  std::string body;
  put_u32(body, static_cast<std::uint32_t>(launch.working_dir.size()));
  body += launch.working_dir;
  for (const auto& arg : launch.argv) {
    put_u32(body, static_cast<std::uint32_t>(arg.size()));
    body += arg;
  }
  std::string out(kMagic, 4);
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

// Accepts a message only when its items fill it exactly. Empty items are kept, so an empty
// argument survives the trip and an empty working folder still counts as the first item.
Result<SecondLaunch> decode_hand_over(const std::string& message) {
  if (message.size() < 8 || std::memcmp(message.data(), kMagic, 4) != 0) {
    return err("not a hand-over");
  }
  if (get_u32(message, 4) != message.size() - 8) return err("hand-over length mismatch");
  SecondLaunch launch;
  bool first = true;
  for (std::size_t at = 8; at < message.size();) {
    if (message.size() - at < 4) return err("truncated hand-over");
    const std::uint32_t len = get_u32(message, at);
    at += 4;
    // Compares with what is left instead of adding to `at`, so a huge length can't wrap around;
    // `at` never passes the end, so the subtraction can't either.
    if (len > message.size() - at) return err("truncated hand-over");
    std::string item = message.substr(at, len);
    at += len;
    if (first) {
      launch.working_dir = std::move(item);
      first = false;
    } else {
      launch.argv.push_back(std::move(item));
    }
  }
  if (first) return err("hand-over without a working folder");
  return launch;
}

// Launches find each other only when they arrive at the same folder, so the choice depends on
// nothing but the environment and the user id. An XDG_RUNTIME_DIR that is relative or not private
// is passed over, not treated as an error.
Result<std::string> default_instance_dir() {
#ifdef MIRAVANE_TEST_HOOKS
  if (const char* dir = std::getenv("MIRAVANE_TEST_INSTANCE_DIR"); dir && *dir) {
    return std::string(dir);
  }
#endif
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && runtime[0] == '/' && is_private_dir(runtime)) {
    return std::string(runtime);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  std::string dir =
      base + "/" + config::kIdentifier + "-" + std::to_string(static_cast<unsigned>(::geteuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return err("Couldn't create the instance folder " + dir + ": " + os_error_text(errno));
  }
  // Someone else may have made it first.
  if (!is_private_dir(dir)) return err("The instance folder " + dir + " is not private to us");
  return dir;
}

struct SingleInstance::Impl {
  UniqueFd lock;
  UniqueFd listener;
  UniqueFd wake_read, wake_write;
  std::string socket_file;
  std::thread thread;

  std::mutex mutex;
  Callback callback;
  // Decoded launches not yet given to the callback, oldest first; those arriving before
  // set_callback wait here.
  std::deque<SecondLaunch> waiting;
  bool stopping = false;

  // Interrupts the poll in run(). The pipe doesn't block, and a write that fails because it is
  // full loses nothing, since the unread bytes already wake the thread.
  void wake() {
    char c = 1;
    (void)!::write(wake_write.get(), &c, 1);
  }

  // Delivers what waits, outside the lock, when a callback is set.
  void deliver_waiting() {
    for (;;) {
      Callback cb;
      SecondLaunch launch;
      {
        std::lock_guard guard(mutex);
        if (!callback || waiting.empty()) return;
        cb = callback;
        launch = std::move(waiting.front());
        waiting.pop_front();
      }
      // Runs on the serving thread with the mutex free, so the callback may itself call
      // set_callback. It should return promptly: no connection is served meanwhile, and a new
      // launch gives up when its confirmation takes longer than the socket timeout.
      cb(std::move(launch));
    }
  }

  void serve(int fd) {
    set_timeouts(fd);
    if (!same_user_peer(fd)) return;
    auto launch = receive_hand_over(fd);
    if (!launch) return;
    (void)write_all(fd, std::string(1, kAck));
    // Only queued here; run() delivers after serve() returns, so the sender has its confirmation
    // without waiting for the callback.
    std::lock_guard guard(mutex);
    waiting.push_back(std::move(*launch));
  }

  void run() {
    for (;;) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the listener, so a stop takes effect before another connection is served.
      // One read may swallow several wake-ups, which is fine because the state is read afresh
      // under the mutex.
      if (fds[1].revents) {
        char buf[64];
        (void)!::read(wake_read.get(), buf, sizeof buf);
        std::lock_guard guard(mutex);
        if (stopping) return;
      }
      if (fds[0].revents & POLLIN) {
        UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (conn.valid()) serve(conn.get());
      }
      // Reached after a wake-up as well as after a connection, which is how a newly set callback
      // receives launches that were already waiting.
      deliver_waiting();
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Must not run inside the callback, since the thread would then join itself. The join also has to
// come before the members go, because run() uses the mutex, the queue and the descriptors until it
// returns. Launches still queued are dropped.
SingleInstance::~SingleInstance() {
  {
    std::lock_guard guard(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake();
  if (impl_->thread.joinable()) impl_->thread.join();
  // Still holding the lock, so the socket is ours to remove.
  ::unlink(impl_->socket_file.c_str());
}

void SingleInstance::set_callback(Callback callback) {
  {
    std::lock_guard guard(impl_->mutex);
    impl_->callback = std::move(callback);
  }
  impl_->wake();
}

namespace {

// Listens on the socket of the instance that holds the lock.
Result<UniqueFd> listen_on(const std::string& dir) {
  auto addr = socket_address(dir);
  if (!addr) return std::move(addr).take_error();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return err(os_error_text(errno));
  // A socket left by an instance that ended without cleaning up.
  ::unlink(addr->sun_path);
  // The mode is set between bind and listen, so it is in place before the first connection can
  // succeed.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::chmod(addr->sun_path, 0600) != 0 || ::listen(fd.get(), 16) != 0) {
    return err(os_error_text(errno));
  }
  return fd;
}

enum class Reach { Delivered, NotListening };

// Connects to the running instance and hands `self` over; NotListening when nobody accepts.
Result<Reach> hand_over(const std::string& dir, const SecondLaunch& self) {
  auto addr = socket_address(dir);
  if (!addr) return std::move(addr).take_error();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return err(os_error_text(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    // No socket file yet, or a file nobody listens on, means the lock's holder is starting or
    // ending, and acquire() tries again. Failures after the connection are errors instead: the
    // other side may already have queued the launch, and a retry could deliver it twice.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return Reach::NotListening;
    return err(os_error_text(errno));
  }
  set_timeouts(fd.get());
  if (!same_user_peer(fd.get())) return err("the running instance belongs to another user");
  auto sent = write_all(fd.get(), encode_hand_over(self));
  if (!sent) return std::move(sent).take_error();
  auto ack = read_exact(fd.get(), 1);
  if (!ack || (*ack)[0] != kAck) {
    return err("the running instance did not confirm the hand-over" +
               (ack ? std::string() : ": " + ack.error()));
  }
  return Reach::Delivered;
}

}  // namespace

// Has three outcomes: an object when this process is the first instance, a null pointer when a
// running one confirmed the launch and the caller should end, and an error otherwise.
Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& dir,
                                                                const SecondLaunch& self) {
  const std::string lock_file = lock_path(dir);
  // The lock file is left in place on exit. If it were removed, one process could hold a lock on
  // the deleted file while another locked a new one of the same name.
  UniqueFd lock(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) {
    return err("Couldn't open the instance lock " + lock_file + ": " + os_error_text(errno));
  }
  const auto deadline = std::chrono::steady_clock::now() + kReachDeadline;
  for (;;) {
    // Tried anew on each round, so when the holder ends without answering, this process takes over
    // as the first instance.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listener = listen_on(dir);
      if (!listener) return err("Couldn't listen for later launches: " + listener.error());
      auto impl = std::make_unique<Impl>();
      int wake[2];
      if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return err(os_error_text(errno));
      impl->wake_read.reset(wake[0]);
      impl->wake_write.reset(wake[1]);
      impl->lock = std::move(lock);
      impl->listener = std::move(*listener);
      impl->socket_file = socket_path(dir);
      // The thread keeps a plain pointer, which stays valid when the unique_ptr moves into the
      // SingleInstance because the Impl itself doesn't move. Its descriptors are filled in before
      // the thread starts, as run() reads them without the mutex.
      Impl* raw = impl.get();
      impl->thread = std::thread([raw] { raw->run(); });
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return err("Couldn't lock " + lock_file + ": " + os_error_text(errno));
    }
    auto reached = hand_over(dir, self);
    if (!reached) return err("Couldn't reach the running instance: " + reached.error());
    if (*reached == Reach::Delivered) return std::unique_ptr<SingleInstance>();
    // The holder of the lock is still starting (or just ending): try again shortly.
    if (std::chrono::steady_clock::now() > deadline) {
      return err("Couldn't reach the running instance: it does not listen");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace mv::shell

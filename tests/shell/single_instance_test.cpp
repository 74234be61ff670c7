/*
 * Exercises the rule that one process per instance folder is the running instance and later
 * launches pass it their arguments over a Unix socket. The first acquire on a folder yields an
 * instance object, while a later one succeeds with null once its launch is handed over. Received
 * launches arrive on a listener thread, so the tests gather them in a locked inbox and wait on it.
 * Some cases start this same test binary as a second process and read the outcome from its exit
 * code. The wire form and the choice of the default folder are checked separately.
 */
#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/identity.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace mv::shell {
namespace {

using test::TempDir;

// Collects hand-overs from the listener thread.
struct Inbox {
  // Guards launches, which the listener thread appends to while the test thread reads; a test that
  // looks inside the vector directly must hold it too.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SecondLaunch> launches;

  SingleInstance::Callback callback() {
    return [this](SecondLaunch launch) {
      std::lock_guard lock(mutex);
      launches.push_back(std::move(launch));
      changed.notify_all();
    };
  }
  // A hang guard, not a timing expectation.
  bool wait_for_count(std::size_t n) {
    // The predicate is tested before sleeping, so launches that arrived before this call count and
    // no notification can be missed. The answer is false when fewer than n have come after 60
    // seconds.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return launches.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return launches.size();
  }
};

std::string sock_of(const TempDir& dir) {
  return (dir / (std::string(config::kIdentifier) + ".sock")).string();
}

// This test program again, as a second process running one of the child cases below.
platform::ChildProcess spawn_child(const std::string& mode, const std::string& dir,
                                   const std::vector<std::string>& prefix = {},
                                   const std::string& cwd = "/") {
  // The program's slot sits right after the prefix and is overwritten with the resolved path. Left
  // as /proc/self/exe, it would be resolved by whatever runs the prefix, so under setpriv it would
  // name setpriv and not this test.
  std::vector<std::string> argv = prefix;
  argv.push_back("/proc/self/exe");
  argv.push_back("--gtest_filter=SingleInstanceChild." + mode);
  auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
  argv[prefix.size()] = exe;
  auto child = platform::ChildProcess::spawn({.argv = argv,
                                              .err = platform::Stdio::Inherit,
                                              .cwd = cwd,
                                              .env = {{"MV_SI_CHILD_DIR", dir}}});
  EXPECT_TRUE(child.ok()) << child.error();
  return std::move(*child);
}

// Child cases: they run only when a test starts them.
TEST(SingleInstanceChild, Launch) {
  const char* dir = std::getenv("MV_SI_CHILD_DIR");
  if (!dir) GTEST_SKIP() << "started only by SingleInstance tests";
  auto cwd = std::filesystem::current_path().string();
  auto r = SingleInstance::acquire(dir, {{"miravane", "clip.mp4", "x\xff y"}, cwd});
  if (!r.ok()) std::_Exit(3);
  std::_Exit(*r ? 4 : 0);  // 0: handed over
}

// Sends a well-formed hand-over by hand instead of through acquire, so the one thing left for the
// instance to object to is who sent it. Exit code 5 means the connection itself failed, which the
// parent can tell apart from a refusal, 7.
TEST(SingleInstanceChild, RawSend) {
  const char* dir = std::getenv("MV_SI_CHILD_DIR");
  if (!dir) GTEST_SKIP() << "started only by SingleInstance tests";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = std::string(dir) + "/" + config::kIdentifier + ".sock";
  std::strcpy(addr.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::_Exit(5);
  std::string msg = encode_hand_over({{"miravane", "/tmp/intruder.mp4"}, "/"});
  // The instance may close on us before everything is written: that is a refusal too.
  (void)::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
  char ack = 0;
  std::_Exit(::read(fd, &ack, 1) == 1 ? 0 : 7);  // 7: refused without confirmation
}

TEST(HandOverWireForm, RoundTripsAnyBytesAndRejectsDamage) {
  // The explicit length 3 keeps the zero byte inside the string; the empty argument and the byte
  // that isn't valid UTF-8 must survive as well.
  const SecondLaunch launch{{"miravane", "", std::string("a\0b", 3), "caf\xe9.mp4"}, "/w d"};
  auto wire = encode_hand_over(launch);
  auto back = decode_hand_over(wire);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->argv, launch.argv);
  EXPECT_EQ(back->working_dir, launch.working_dir);

  std::string wrong_magic = wire;
  wrong_magic[0] = 'X';
  // The length field follows the four magic bytes, so raising the byte at index 4 makes the
  // message claim more than it holds.
  std::string longer_claim = wire;
  longer_claim[4] = static_cast<char>(longer_claim[4] + 1);
  // The five damaged forms are a missing last byte, a wrong magic, a length that is too large, the
  // first eight bytes alone and the magic alone.
  for (const auto& bad : {wire.substr(0, wire.size() - 1), wrong_magic, longer_claim,
                          wire.substr(0, 8), std::string("MVI1")}) {
    EXPECT_FALSE(decode_hand_over(bad).ok());
  }
}

TEST(SingleInstance, ALaterLaunchHandsOverAndTheFirstReceivesIt) {
  TempDir dir;
  // Two levels of answer: ok() says whether acquire worked at all, and the pointer inside says
  // whether this caller became the instance.
  auto primary = SingleInstance::acquire(dir.path(), {{"miravane"}, "/"});
  ASSERT_TRUE(primary.ok()) << primary.error();
  ASSERT_TRUE(*primary);

  // Same process, another lock handle: still a later launch. Queued until a callback exists.
  auto second = SingleInstance::acquire(dir.path(), {{"miravane", "a.mp4"}, "/home/u"});
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(*second);

  Inbox inbox;
  (*primary)->set_callback(inbox.callback());
  ASSERT_TRUE(inbox.wait_for_count(1));

  // A real second process, from its own working folder.
  auto child = spawn_child("Launch", dir.path(), {}, dir.path().string());
  auto status = child.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success()) << status->describe();
  ASSERT_TRUE(inbox.wait_for_count(2));

  std::lock_guard lock(inbox.mutex);
  EXPECT_EQ(inbox.launches[0].argv, (std::vector<std::string>{"miravane", "a.mp4"}));
  EXPECT_EQ(inbox.launches[0].working_dir, "/home/u");
  EXPECT_EQ(inbox.launches[1].argv, (std::vector<std::string>{"miravane", "clip.mp4", "x\xff y"}));
  EXPECT_EQ(inbox.launches[1].working_dir, dir.path().string());
}

TEST(SingleInstance, TheNextLaunchAfterTheFirstEndsBecomesTheInstance) {
  TempDir dir;
  {
    auto first = SingleInstance::acquire(dir.path(), {{"miravane"}, "/"});
    ASSERT_TRUE(first.ok() && *first);
    // The instance still lives in this scope, so its socket exists and must be open to the owner
    // alone; leaving the scope must remove it.
    struct stat st {};
    ASSERT_EQ(::stat(sock_of(dir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(sock_of(dir)));
  // A socket left behind by an instance that crashed does not stand in the way.
  {
    // Binding creates the socket file and closing the descriptor does not remove it, which is the
    // state a crash leaves: a file with nobody listening.
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock_of(dir).c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(stale);
  }
  auto next = SingleInstance::acquire(dir.path(), {{"miravane"}, "/"});
  ASSERT_TRUE(next.ok()) << next.error();
  ASSERT_TRUE(*next);
  Inbox inbox;
  (*next)->set_callback(inbox.callback());
  auto later = SingleInstance::acquire(dir.path(), {{"miravane", "b"}, "/"});
  ASSERT_TRUE(later.ok() && !*later);
  EXPECT_TRUE(inbox.wait_for_count(1));
}

TEST(SingleInstance, DamagedOrForeignHandOversAreIgnored) {
  TempDir dir;
  auto primary = SingleInstance::acquire(dir.path(), {{"miravane"}, "/"});
  ASSERT_TRUE(primary.ok() && *primary);
  Inbox inbox;
  (*primary)->set_callback(inbox.callback());

  // Writes raw bytes and then shuts down the sending side, so the receiver sees the end of the
  // data and need not wait for more. A read of 0 or -1 both count as no confirmation; a single
  // byte would mean the hand-over was accepted.
  auto raw_send = [&](const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock_of(dir).c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    EXPECT_NE(::read(fd, &ack, 1), 1);  // no confirmation
    ::close(fd);
  };
  // A correct magic followed by a claimed size one byte over the limit, with no body: the claim
  // alone must be enough for a refusal.
  std::string oversize = "MVI1";
  const std::uint32_t huge = kMaxHandOverBytes + 1;
  oversize.append(reinterpret_cast<const char*>(&huge), 4);
  raw_send("GET / HTTP/1.0\r\n\r\n");
  raw_send(oversize);
  raw_send("");
  raw_send(encode_hand_over({{"x"}, "/"}).substr(0, 12));

  // Switching to another user needs root. The folder and socket are opened up first so that file
  // modes don't stop the child from connecting; code 7 then shows that the instance itself turned
  // it away, whereas 5 would mean it never got through.
  if (::geteuid() == 0) {
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(sock_of(dir).c_str(), 0666);
    auto child = spawn_child("RawSend", dir.path(),
                             {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    auto status = child.wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->code, 7) << status->describe();
  }

  auto good = SingleInstance::acquire(dir.path(), {{"miravane", "ok.mp4"}, "/"});
  ASSERT_TRUE(good.ok() && !*good);
  ASSERT_TRUE(inbox.wait_for_count(1));
  // The valid launch came last, so a count of exactly one shows that none of the earlier attempts
  // reached the callback.
  EXPECT_EQ(inbox.count(), 1u);
  std::lock_guard lock(inbox.mutex);
  EXPECT_EQ(inbox.launches[0].argv, (std::vector<std::string>{"miravane", "ok.mp4"}));
}

// Records the old value at each set and puts them back in reverse order. The order matters when a
// name is set repeatedly, as XDG_RUNTIME_DIR is below: the oldest record is applied last, which
// restores the value from before the test.
struct EnvGuard {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  void set(const std::string& k, const std::optional<std::string>& v) {
    const char* old = std::getenv(k.c_str());
    saved.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
    v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
  }
  ~EnvGuard() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      it->second ? ::setenv(it->first.c_str(), it->second->c_str(), 1)
                 : ::unsetenv(it->first.c_str());
    }
  }
};

TEST(DefaultInstanceDir, APrivateRuntimeFolderElseAPrivateTemporaryOne) {
  TempDir runtime, tmp;
  EnvGuard env;
  env.set("MIRAVANE_TEST_INSTANCE_DIR", std::nullopt);
  env.set("TMPDIR", tmp.path().string());

  ::chmod(runtime.path().c_str(), 0700);
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  EXPECT_EQ(default_instance_dir().value(), runtime.path().string());

  const std::string fallback =
      (tmp / (std::string(config::kIdentifier) + "-" + std::to_string(::geteuid()))).string();
  // Unset, relative and accessible to others: each makes the runtime folder unusable. The first
  // round creates the fallback folder and the next two must accept the one already there.
  for (auto runtime_value : {std::optional<std::string>(), std::optional<std::string>("rel"),
                             std::optional<std::string>(tmp.path().string())}) {
    ::chmod(tmp.path().c_str(), 0755);  // a shared folder is not private
    env.set("XDG_RUNTIME_DIR", runtime_value);
    auto dir = default_instance_dir();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(*dir, fallback);
    struct stat st {};
    // lstat looks at the entry itself, so a link in this place would not pass by the mode of its
    // target.
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }

  // A folder of that name that others can enter, or a link, is refused.
  ::chmod(fallback.c_str(), 0755);
  EXPECT_FALSE(default_instance_dir().ok());
  // The link points at a folder with mode 0700, so its target's mode gives no reason to refuse it;
  // being a link has to be enough.
  std::filesystem::remove(fallback);
  std::filesystem::create_directory_symlink(runtime.path(), fallback);
  EXPECT_FALSE(default_instance_dir().ok());

  // The override wins although the fallback is still refused at this point, and it is returned as
  // given without having to exist.
  env.set("MIRAVANE_TEST_INSTANCE_DIR", "/some/test/dir");
  EXPECT_EQ(default_instance_dir().value(), "/some/test/dir");
}

}  // namespace
}  // namespace mv::shell

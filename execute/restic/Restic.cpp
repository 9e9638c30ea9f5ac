#include "execute/restic/Restic.h"

#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <utility>

#include "ZANCocoaFramework/ZAN_FilesUtils.h"
#include "ZANCocoaFramework/ZAN_Json.h"
#include "actions/ActionStore.h"
#include "execute/engine/NameList.h"
#include "execute/restic/Snapshots.h"
#include "platform/Clock.h"

namespace corvana {

namespace {

constexpr std::size_t kKeptErrors = 1 << 14;
/// Seconds from one look at a lock of somebody else to the next.
constexpr double kBetweenLooks = 10;
/// A target that restic has tried for that long in vain does not answer.
constexpr double kPatienceForTarget = 120;
/// Begins the name of a file that stands for a restic of ours.
constexpr const char* kNote = "Restic ";

using Kind = ResticEnd::Kind;

bool holdsOneOf(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::ranges::any_of(
      parts, [&](std::string_view part) { return text.find(part) != std::string_view::npos; });
}

Kind kindOf(std::string_view text) {
  if (holdsOneOf(text, {"wrong password or no key found", "no key found"}))
    return Kind::wrongPassword;
  if (holdsOneOf(text, {"repository is already locked", "already locked exclusively"}))
    return Kind::locked;
  if (holdsOneOf(text, {"no space left on device", "No space left on device", "disk quota exceeded",
                        "Disk quota exceeded", "507 Insufficient", "QuotaExceeded"}))
    return Kind::full;
  if (holdsOneOf(text, {"connection refused",
                        "Connection refused",
                        "no such host",
                        "Could not resolve hostname",
                        "Temporary failure in name resolution",
                        "Network is unreachable",
                        "network is unreachable",
                        "No route to host",
                        "no route to host",
                        "Connection timed out",
                        "connection timed out",
                        "i/o timeout",
                        "Connection reset",
                        "connection reset",
                        "broken pipe",
                        "Broken pipe",
                        "Connection closed",
                        "connection lost",
                        "unexpected EOF",
                        "ssh command exited",
                        "unable to start the sftp session",
                        "TLS handshake timeout",
                        "502 Bad Gateway",
                        "503 Service Unavailable",
                        "504 Gateway",
                        "Timeout, server"}))
    return holdsOneOf(text, {"Permission denied", "Host key verification failed"})
               ? Kind::failed
               : Kind::unreachable;
  // restic takes a server that keeps its door shut for one that has nothing.
  if (holdsOneOf(
          text, {"signature we calculated does not match", "SignatureDoesNotMatch",
                 "Access Key Id you provided does not exist", "InvalidAccessKeyId", "Access Denied",
                 "AccessDenied", "Access denied", "401 Unauthorized", "403 Forbidden"}))
    return Kind::loginRefused;
  if (holdsOneOf(text,
                 {"Is there a repository at the following location", "unable to open config file"}))
    return Kind::noRepository;
  if (holdsOneOf(text, {"repository contains errors", "contains errors", "does not match id",
                        "ciphertext verification failed", "invalid data returned"}))
    return Kind::damaged;
  if (holdsOneOf(text, {"unsupported repository version"})) return Kind::tooNew;
  return Kind::failed;
}

/// An open file in memory that holds a text; a path to it tells nobody else what it is.
ZAN_Descriptor inMemory(const char* name, const std::string& text) {
  ZAN_Descriptor file(::memfd_create(name, MFD_CLOEXEC));
  if (file && !writeAll(file.get(), text)) return {};
  return file;
}

std::string pathOf(const ZAN_Descriptor& file) {
  return "/proc/self/fd/" + std::to_string(file.get());
}

/// Hands out whole lines of what comes in pieces.
class Lines {
 public:
  explicit Lines(std::function<void(std::string_view)> each, bool wantsEmpty = false)
      : mEach(std::move(each)), mWantsEmpty(wantsEmpty) {}
  void add(std::string_view bytes) {
    mRest.append(bytes);
    std::size_t start = 0;
    for (std::size_t end; (end = mRest.find('\n', start)) != std::string::npos; start = end + 1) {
      if (mEach && (end > start || mWantsEmpty))
        mEach(std::string_view(mRest).substr(start, end - start));
    }
    mRest.erase(0, start);
  }
  void finish() {
    if (!mRest.empty() && mEach) mEach(mRest);
    mRest.clear();
  }

 private:
  std::function<void(std::string_view)> mEach;
  bool mWantsEmpty;
  std::string mRest;
};

std::string hostName() {
  std::array<char, 256> name{};
  ::gethostname(name.data(), name.size() - 1);
  return name.data();
}

/// Whether a process of that number is there and is restic.
bool isResticThere(std::int64_t process) {
  std::ifstream name("/proc/" + std::to_string(process) + "/comm");
  std::string text;
  std::getline(name, text);
  return text == "restic";
}

/// How far a line of progress says that it is, without the time; empty for any other line.
std::string_view progressIn(std::string_view line) {
  if (line.starts_with('[')) return line.substr(std::min(line.find(']'), line.size() - 1));
  if (line.find("\"message_type\":\"status\"") == std::string_view::npos) return {};
  const auto bytes = line.find("\"bytes_done\":");
  return bytes == std::string_view::npos ? line.substr(0, 1)
                                         : line.substr(bytes, line.find(',', bytes) - bytes);
}

/// What restic says of itself besides a failure.
bool isOfFailure(std::string_view line) {
  return !line.empty() && line.front() != '{' &&
         !holdsOneOf(line, {"using temporary cache", "repository contains errors",
                            "returned error, retrying after", "operation failed"});
}

/// restic may end before it has handed on what ssh says, which alone tells what is the matter.
bool isMissingWordsOfSsh(const ResticEnd& end) {
  return end.text.find("unable to start the sftp session") != std::string::npos &&
         end.text.find("subprocess ") == std::string::npos;
}

}  // namespace

std::string resticLiteral(std::string_view path) {
  std::string pattern;
  for (const char letter : path) {
    if (std::string_view("*?[\\").find(letter) != std::string_view::npos) pattern.push_back('\\');
    pattern.push_back(letter);
  }
  return pattern;
}

std::string resticUser() {
  const passwd* const user = ::getpwuid(::geteuid());
  return user ? user->pw_name : "";
}

ResticEnd ResticEnd::from(const ChildProgram::End& end, const std::string& errors) {
  constexpr int kPartly = 3;
  constexpr int kInterrupted = 130;
  ResticEnd result;
  if (!end.signalled && end.status == 0) return result;
  if (!end.signalled && end.status == kPartly) return {Kind::partly};
  if (!end.signalled && end.status == kInterrupted) return {Kind::stopped};
  if (end.isGivenUp) return {Kind::failed, "restic does not end"};
  if (end.signalled) return {Kind::failed, "restic: ended by signal " + std::to_string(end.status)};
  result.kind = kindOf(errors);
  for (std::size_t start = 0; start < errors.size();) {
    const auto stop = std::min(errors.find('\n', start), errors.size());
    const std::string_view line = std::string_view(errors).substr(start, stop - start);
    // The last word of it is what ended it; for locks it goes on for some lines.
    if (isOfFailure(line)) result.text += (result.text.empty() ? "" : "; ") + std::string(line);
    start = stop + 1;
  }
  constexpr std::size_t kLongest = 600;
  if (result.text.size() > kLongest)
    result.text = "... " + result.text.substr(result.text.size() - kLongest);
  if (result.text.empty()) result.text = "restic: ended with " + std::to_string(end.status);
  return result;
}

Error ResticEnd::error(const std::string& place) const {
  switch (kind) {
    case Kind::unreachable:
      return {ErrorKind::unavailable, place + ": target not reachable: " + text};
    case Kind::locked:
      return {ErrorKind::unavailable, place + ": " + text};
    case Kind::wrongPassword:
      return {ErrorKind::refused, place + ": the password is wrong (" + text +
                                      "); give the right one by --password-file FILE"};
    case Kind::loginRefused:
      return {ErrorKind::refused,
              place + ": the server refuses the user or the keys of the address (" + text +
                  "); let corvana9 repository ADDRESS test and keep the right ones, such as "
                  "s3:https://KEY:SECRET@host/bucket"};
    case Kind::noRepository:
      return {ErrorKind::absent, place + ": there is no repository (" + text + ")"};
    case Kind::full:
      return {ErrorKind::unwritable,
              place + ": no space is left there (" + text +
                  "); make room, or keep less by corvana9 edit REF --keep 90d"};
    case Kind::damaged:
      return {ErrorKind::damaged, place + ": the repository is damaged: " + text};
    case Kind::tooNew:
      return {ErrorKind::refused, place + ": a newer restic has made the repository (" + text +
                                      "); install that one here, or name another repository"};
    case Kind::stopped:
      return {ErrorKind::refused, place + ": stopped"};
    default:
      return {ErrorKind::refused, place + ": " + text};
  }
}

ResticEnd Restic::callOnce(const Call& call) {
  const ZAN_Descriptor password = inMemory("password", mPassword + "\n");
  const ZAN_Descriptor address = inMemory("repository", mAddress.forRestic() + "\n");
  if (!password || !address) return {Kind::failed, std::string("memory: ") + std::strerror(errno)};
  ChildProgram::Task task;
  task.stopSignal = SIGINT;
  task.patience = 30;
  task.obeysSkip = call.obeysSkip;
  task.arguments = {m.program("restic"), "--password-file", pathOf(password), "--repository-file",
                    pathOf(address)};
  if (const std::string ssh = mAddress.sftpCommand(m.program("ssh")); !ssh.empty())
    task.arguments.insert(task.arguments.end(), {"-o", "sftp.command=" + ssh});
  task.arguments.insert(task.arguments.end(), call.words.begin(), call.words.end());
  task.environment = mAddress.environment();
  task.environment.emplace_back("RESTIC_PROGRESS_FPS=4");
  task.environment.emplace_back("TZ=UTC");
  // What the user has set for calls of his own.
  for (const char* name : {"RESTIC_PASSWORD", "RESTIC_PASSWORD_COMMAND", "RESTIC_REPOSITORY"})
    task.environment.push_back(std::string(name) + "=");
  task.descriptors = call.descriptors;
  task.descriptors.insert(task.descriptors.end(), {password.get(), address.get()});
  task.watched = m.watch.descriptor();
  task.onWatched = [this] { m.watch.check(); };

  const Clock& clock = m.store.clock();
  std::string errors;
  std::optional<double> vainSince;
  std::string vain;
  std::string done;
  bool isGivenUp = false;
  Lines output(
      [&](std::string_view line) {
        // It has got through again; how long it takes it tells all the while.
        const std::string_view told = progressIn(line);
        if (told != done || told.empty()) vainSince.reset();
        done = told;
        if (call.onLine) call.onLine(line);
      },
      call.wantsEmptyLines);
  Lines failures([&](std::string_view line) {
    if (line.find("returned error, retrying after") != std::string_view::npos) {
      if (!vainSince) vainSince = clock.monotonic();
      vain = line;
    }
    if (errors.size() < kKeptErrors) errors.append(line).push_back('\n');
    if (call.onErrorLine) call.onErrorLine(line);
  });
  task.onOutput = [&](std::string_view bytes) { output.add(bytes); };
  task.onErrors = [&](std::string_view bytes) { failures.add(bytes); };
  task.isInVain = [&] {
    return isGivenUp = vainSince && clock.monotonic() - *vainSince >= kPatienceForTarget;
  };
  std::string note;
  task.onStart = [&](pid_t process) {
    note = noteOf(process);
    (void)ZAN_FilesUtils::appendToFile(note, {}, false);
  };
  const auto end = ChildProgram::run(task, m.control);
  // One that was killed, or is still there, has left its lock.
  const bool isClean = end && !end->signalled && !end->isGivenUp;
  if (isClean && !note.empty()) (void)ZAN_FilesUtils::removeFile(note);
  if (!end) {
    return {Kind::failed, end.error().text + " (install it: apt install restic)"};
  }
  output.finish();
  failures.finish();
  if (isGivenUp && m.control.stopReason() == StopReason::none) return {Kind::unreachable, vain};
  if (m.control.stopReason() != StopReason::none) return {Kind::stopped};
  if (end->skipWanted) return {Kind::skipWanted};
  return ResticEnd::from(*end, errors);
}

ResticEnd Restic::call(const Call& call) {
  ResticEnd end = callOnce(call);
  if (isMissingWordsOfSsh(end)) end = callOnce(call);
  std::string whose;
  while (end.kind == Kind::locked && waitForLocks(call, whose)) end = callOnce(call);
  if (m.control.stopReason() != StopReason::none) return {Kind::stopped};
  if (end.kind == Kind::locked && !whose.empty())
    end.text = "the repository is locked by " + whose + "; it is waited for no longer";
  return end;
}

std::string Restic::noteOf(std::int64_t process) const {
  return ZAN_FilesUtils::joinedPath(m.store.folder().hiddenFolderPath(),
                                    std::string(kNote) + std::to_string(process));
}

/// Whether a lock is ours and its process is not there any more. Many machines and users have the
/// same names: one that we have not started counts when it has not been renewed for so long that
/// restic itself takes it for left behind.
bool Restic::isGone(const ZAN_Value& lock) const {
  const std::string user = resticUser();
  const auto process = lock.integer("pid");
  if (lock.string("hostname") != hostName() || user.empty() || lock.string("username") != user ||
      isResticThere(process))
    return false;
  constexpr double kStale = 1800;
  const auto renewed = Snapshot::dateFrom(lock.string("time"));
  return ZAN_FilesUtils::exists(noteOf(process)) ||
         (renewed && m.store.clock().now() - *renewed > kStale);
}

bool Restic::waitForLocks(const Call& call, std::string& whose) {
  const Clock& clock = m.store.clock();
  for (const double until = clock.monotonic() + call.patienceForLocks;;) {
    std::vector<std::string> ids;
    callOnce({.words = {"list", "locks", "--no-lock"},
              .onLine = [&](std::string_view line) { ids.emplace_back(line); }});
    if (m.control.stopReason() != StopReason::none) return false;
    std::vector<std::string> others;
    std::vector<std::string> notes;
    for (const auto& id : ids) {
      std::string text;
      callOnce({.words = {"cat", "lock", id, "--no-lock"},
                .onLine = [&](std::string_view line) { text.append(line).push_back('\n'); }});
      const auto lock = ZAN_Json::valueWithJson(text);
      // It has gone meanwhile.
      if (!lock || !lock->isDictionary()) continue;
      const auto process = lock->integer("pid");
      if (isGone(*lock)) {
        notes.push_back(noteOf(process));
        continue;
      }
      others.push_back(lock->string("username") + " on " + lock->string("hostname") + " (process " +
                       std::to_string(process) + ", since " + lock->string("time") + ")");
    }
    if (others.empty()) {
      if (ids.empty()) return true;
      if (!callOnce({.words = {"unlock"}}).isDone()) return false;
      for (const auto& note : notes) (void)ZAN_FilesUtils::removeFile(note);
      return true;
    }
    whose.clear();
    for (const auto& other : others) whose += (whose.empty() ? "" : ", ") + other;
    if (clock.monotonic() >= until) return false;
    if (call.onWait) call.onWait(whose);
    for (const double next = clock.monotonic() + kBetweenLooks; clock.monotonic() < next;) {
      if (!m.control.waitFor(next - clock.monotonic()) || !m.watch.check()) return false;
    }
  }
}

Result<std::string> Restic::answer(std::vector<std::string> words) {
  std::string text;
  const ResticEnd end = call({.words = std::move(words), .onLine = [&](std::string_view line) {
                                text.append(line).push_back('\n');
                              }});
  if (end.isDone()) return text;
  return end.error(mAddress.shown());
}

}  // namespace corvana

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZANCocoaFramework/ZAN_Result.h"
#include "ZANCocoaFramework/ZAN_Value.h"

namespace corvana {

/// What a record says, in keys of this system's own, of its repository.
namespace RepositoryKey {
inline constexpr std::string_view kEngine = "restic";
/// Its address without passwords; missing: the destination's folder is the repository.
inline constexpr std::string_view address = "Repository";
/// A file of the user's that holds the password; missing: it is kept by `RepositorySecret`.
inline constexpr std::string_view passwordFile = "RepositoryPasswordFile";
/// When it was last pruned.
inline constexpr std::string_view pruned = "LastPrune";
}  // namespace RepositoryKey

/// The address of a repository as restic takes it: a folder, or "sftp:", "rest:", "s3:" and so on.
class RepositoryAddress {
 public:
  explicit RepositoryAddress(std::string text) : mText(std::move(text)) {}

  bool isRemote() const;
  /// Without what should be seen by nobody: the password of "rest:https://user:password@host/",
  /// both parts of "s3:https://key:secret@host/bucket".
  std::string shown() const;
  bool hasSecret() const { return shown() != mText; }
  /// Whether one of its kind may have any.
  bool mayHaveSecret() const;
  /// As restic is to get it; those of S3 by `environment`.
  std::string forRestic() const;
  /// "NAME=value" for restic alone.
  std::vector<std::string> environment() const;
  /// The command that reaches an SFTP server and gives up on one that does not answer; empty for
  /// others.
  std::string sftpCommand(const std::string& ssh) const;

 private:
  struct Login {
    std::size_t start;  ///< of "user:password@" in the text
    std::string user;
    std::string password;
  };
  std::optional<Login> login() const;

  std::string mText;
};

/// What opens a repository: kept in the desktop's keyring where there is one, else in a file of
/// mode 0600 in the data folder. Thread: any; blocks while the keyring asks to be unlocked.
struct RepositorySecret {
  std::string password = {};
  std::string address = {};  ///< with passwords, when there are some in it

  /// Asks the keyring by a program with these words: its standard output, `unavailable` when it
  /// does not end in `KeyringTool::kSeconds`, which somebody may need to unlock it.
  using Ask = std::function<Result<std::string>(const std::vector<std::string>& words)>;

  /// `absent` when nothing is kept for that address, `unavailable` when the keyring does not
  /// answer. Without `ask` it is asked in a way that nothing ends sooner.
  static Result<RepositorySecret> find(const std::string& shownAddress, const std::string& folder,
                                       const Ask& ask = {});
  /// Where it is now, in words.
  Result<std::string> keep(const std::string& shownAddress, const std::string& folder) const;
  /// The first line of a file that nobody else may read.
  static Result<std::string> passwordFrom(const std::string& file);
};

}  // namespace corvana

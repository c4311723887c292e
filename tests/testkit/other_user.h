// Running a program as a user that the test makes up: setpriv, in the child, drops to a
// user id that no account of the machine has, with a group of the same number and no other
// groups. Only root can do that; elsewhere, or without setpriv, the reason is given.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/child_process.h"
#include "testkit/testkit.h"

namespace tarv::testkit {

// Ids of the users the tests make up; no account is expected to have them.
inline constexpr uid_t kFirstUser = 61001;
inline constexpr uid_t kSecondUser = 61002;

// What to run a program under to run it as `uid`: its path and arguments then follow. None
// (with the reason in `why`) where the machine cannot.
inline std::optional<std::vector<std::string>> as_user(uid_t uid, std::string& why) {
  if (::geteuid() != 0) {
    why = "the tests do not run as root: no other user to become";
    return std::nullopt;
  }
  const std::string setpriv = find_program("setpriv");
  if (setpriv.empty()) {
    why = "there is no setpriv to run the job as another user";
    return std::nullopt;
  }
  const std::string id = std::to_string(uid);
  std::vector<std::string> command = {setpriv, "--reuid=" + id, "--regid=" + id, "--clear-groups"};
  ChildProcess probe(command[0], {command[1], command[2], command[3], "true"});
  if (probe.wait() != 0) {
    why = "setpriv cannot become user " + id + " here";
    return std::nullopt;
  }
  return command;
}

// A child running the built program `program` with `args`, under `prefix` (from as_user;
// empty: as the tests' own user).
inline std::unique_ptr<ChildProcess> start_as(const std::vector<std::string>& prefix,
                                              const std::string& program,
                                              const std::vector<std::string>& args,
                                              ChildOptions options) {
  std::vector<std::string> command = prefix;
  command.push_back(program_path(program));
  command.insert(command.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>(
      command[0], std::vector<std::string>(command.begin() + 1, command.end()), std::move(options));
}

}  // namespace tarv::testkit

#include "command/Commands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>

#include "ZANCocoaFramework/ZAN_FilesUtils.h"

namespace corvana {

namespace {

/// What the help of `add` and `edit` says about the words for an action.
constexpr std::string_view kActionHelp =
    "  --title TEXT               another title (edit)\n"
    "  --source FOLDER            what is copied; may be given several times\n"
    "  --destination FOLDER       where to\n"
    "  --engine plain|restic      what keeps the copies: ordinary folders, or a repository of "
    "restic,\n"
    "                             encrypted and without anything twice\n"
    "  --repository ADDRESS       of restic, in the place of --destination: a folder,\n"
    "                             sftp:me@host:/backup, rest:https://host/, "
    "s3:https://host/bucket; "
    "see\n"
    "                             corvana9 repository --help\n"
    "  --password-file FILE       its first line opens the repository; asked for without it, and "
    "kept\n"
    "  --mode copy|synchronise    synchronise also deletes what is gone from the source\n"
    "  --exclude PATTERN          leave out what fits, as rsync takes it: \"*.tmp\", \"cache/\", "
    "and "
    "with a\n"
    "                             \"/\" in front from the source on; what the copy has of it "
    "stays\n"
    "  --no-exclude PATTERN       take that back\n"
    "  --exclude-missing          leave out for good what the last run could not copy (edit)\n"
    "  --exclude-proposed         leave out caches, the trash and scratch files of virtual "
    "machines "
    "in\n"
    "                             the sources; add lists them\n"
    "  --rotate FOLDER            a folder on another disk that takes turns with the destination;\n"
    "                             may be given several times; \"\" for none\n"
    "  --bandwidth BYTES          a second at most, as 500K, 20M or 1G; 0 for as many as it can\n"
    "  --adopt                    its next run takes the folders that it finds in the places of "
    "its\n"
    "                             copies for them, whoever has filled them\n"
    "  --keep LIMITS              older versions: none, all, or limits of age and size such as\n"
    "                             90d, 2y, 50G or 1y,50G (no size with restic, where versions "
    "share\n"
    "                             what they hold); thinned in any case: all of two days,\n"
    "                             one a day for a month, one a week for a year, one a month\n"
    "  --delete-limit PERCENT     how much of a copy it may delete without asking; a third "
    "without\n"
    "                             it, and 50 files in any case; 100 never asks\n"
    "  --context WHERE            office, home or nomad: it runs in this context alone; any: in "
    "all\n"
    "  --make-up on|off           the last run that was missed while the agent was off or the "
    "machine\n                             asleep is made up; on for a new action\n"
    "  --age-alarm on|off         tell when it has had no success for long; on for a new action\n"
    "  --shortcut KEY             a short word to find it by\n"
    "  --group REF                the group it lies in; 0 is the top\n"
    "  --force                    take folders that are not there, and times that never come\n"
    "WHEN it runs (without any of these a new action runs only when it is launched, and an edited\n"
    "one as before):\n"
    "  --daily 08:00              every day\n"
    "  --weekly mon,thu           on days of the week, with --at 18:30\n"
    "  --monthly WHEN             with --at 18:30; WHEN is 1,15 (days), first-day, last-day,\n"
    "                             first-working-day, last-working-day, first-fri, second-fri or\n"
    "                             last-fri\n"
    "  --yearly 29.2.             once a year, with --at 18:30\n"
    "  --every 15m                every 15 minutes (or 2h)\n"
    "  --hourly                   at every full hour\n"
    "  --on-mount                 when one of its disks or shares is mounted\n"
    "  --on-idle 20               when nobody has used the machine for 20 minutes\n"
    "  --on-quit APP              when an application quits\n"
    "  --at-startup               when the agent starts\n"
    "  --at-shutdown              before the machine is shut down\n"
    "  --manual                   only when it is launched\n"
    "  --hours 08:00-18:00        only between these times (any: at all times)\n";

constexpr std::array kCommands{
    Command{"tree", "[--json]", "show the actions with their schedules and next dates", "",
            treeCommand},
    Command{"add", "TITLE --source FOLDER --destination FOLDER [WHEN] [--json]",
            "add an action that copies folders", kActionHelp, addCommand},
    Command{"edit", "REF [--title TEXT] [--source FOLDER …] [WHEN] [--json]", "change an action",
            kActionHelp, editCommand},
    Command{"remove", "REF [--force]", "remove an action or a group",
            "  --force   remove a group with all that is in it\n", removeCommand},
    Command{"group", "TITLE [--group REF] [--shortcut KEY]", "add a group",
            "  --group REF      the group it lies in; 0 is the top\n"
            "  --shortcut KEY   a short word to find it by\n",
            groupCommand},
    Command{"confirm", "REF",
            "let the next run of an action delete as much as the last one asked about",
            "A run that would delete more than a third of a copy, and more than 50 files, copies,\n"
            "deletes nothing and asks. The consent covers the number that was shown and one run;\n"
            "launch runs it now. What is deleted can be brought back: corvana9 restore.\n",
            confirmCommand},
    Command{"versions", "REF [PATH] [--from PLACE [--password-file FILE]] [--json]",
            "show the versions of what an action has copied, newest last",
            "With a path those of that file or folder: when it changed, and how large it was.\n"
            "  --from PLACE    of copies whose action is gone, or that another machine made: the\n"
            "                  folder that they lie in, or a repository; REF is left out then\n"
            "  --password-file FILE   opens that repository, where nothing is kept that does\n",
            versionsCommand},
    Command{"browse", "REF [FOLDER] [--at DATE] [--find WORD] [--from PLACE] [--json]",
            "list what a version of an action's copies has in a folder",
            "Names, sizes and dates as they were then, and what has become of it since.\n"
            "  --at DATE       as for restore\n"
            "  --find WORD     whatever below the folder has the word in its name\n"
            "  --from PLACE    as for restore\n",
            browseCommand},
    Command{
        "restore",
        "REF [PATH…] [--at DATE] [--to FOLDER] [--dry-run] [--overwrite] [--from PLACE] "
        "[--progress] [--json]",
        "bring back what an action has copied",
        "All of it, or what the paths name, from the newest version or an older one. Nothing is\n"
        "lost by it: what stands in the way and differs is kept under a name with the date, and\n"
        "what the version did not have stays. The agent does it where it runs, between its\n"
        "other executions.\n"
        "  --at DATE       as it was then: yesterday, 2026-11-14 (its end), \"2026-11-14 18:30\",\n"
        "                  \"3 days ago\"; the newest version not later than that\n"
        "  --to FOLDER     not back to its place but there; not into the copies themselves\n"
        "  --dry-run       say what would be done, and do nothing; of a repository by its list,\n"
        "                  without a look at contents, which the restoring itself compares\n"
        "  --overwrite     keep nothing of files that stand in the way\n"
        "  --progress      tell how far it is on the error output, a line of JSON each\n"
        "  --from PLACE    of copies whose action is gone, or that another machine made: the\n"
        "                  folder that they lie in, or a repository; REF is left out then\n"
        "  --password-file FILE   opens that repository, as for versions\n",
        restoreCommand},
    Command{"verify", "REF [--sample PERCENT] [--from PLACE] [--progress] [--json]",
            "read copies and compare them with what was copied",
            "With the sources where they have not changed since, else with the checksums of an\n"
            "earlier verification. The agent does so by itself once a week, with a tenth of the\n"
            "copies. Of a repository the stored data is read and checked. Ends with 1 when\n"
            "anything is damaged.\n"
            "  --sample PERCENT   only so much of them, each week another part\n"
            "  --from PLACE       as for versions, with --password-file; by the checksums alone\n"
            "  --progress         as for restore\n",
            verifyCommand},
    Command{"diff", "REF [PATH…] [--at DATE] [--json]",
            "show what differs between the sources of an action and a version",
            "By names, kinds, sizes and dates; contents are not read. What the action leaves out\n"
            "shows as new.\n",
            diffCommand},
    Command{
        "repository", "REF | ADDRESS [--password-file FILE] [--json]",
        "see whether a repository can be reached and opened, and how much is in it",
        "ADDRESS is a folder, or as restic takes it: sftp:me@host:/backup,\n"
        "rest:https://host:8000/, s3:https://host/bucket. What is needed to open it is kept in\n"
        "the desktop's keyring, or in a file of the data folder that nobody else may read; a\n"
        "login in the address (rest:https://user:password@host/, s3:https://key:secret@host/b)\n"
        "as well. Ends with 1, in the target's own words, when it cannot be used.\n"
        "  --password-file FILE   its first line is the password; asked for without it\n",
        repositoryCommand},
    Command{"plan", "REF [--all]", "what a run of an action would copy, replace and delete",
            "Looks as a run looks, with its checks of the volumes, and changes nothing; the agent\n"
            "need not run. Ends with 1 when a run could not do it.\n"
            "  --all   every item, not only the first 20 of each kind\n",
            planCommand},
    Command{"next", "[--count N] [--ics] | --records FILE --now SECONDS", "show the coming runs",
            "The coming runs of all actions, the next first.\n"
            "  --count N              so many of them; 10 without it\n"
            "  --ics                  as a calendar\n"
            "  --records FILE         the next date of each settings record of a JSON array, one\n"
            "                         line each: {\"date\": seconds or null, \"shutdown\": bool};\n"
            "                         FILE may be \"-\" for the standard input\n"
            "  --now SECONDS          taken as now, in seconds since 2001-01-01 00:00:00 UTC\n"
            "  --first-after-startup  as the first evaluation after start-up finds them\n"
            "Times are those of the zone that TZ names, else of the machine's.\n",
            nextCommand},
    Command{"why", "REF [--json]", "say why an action does not run now, and what would make it run",
            "Asks the agent what it does; without one it looks at files and processes.\n",
            whyCommand},
    Command{"status", "[--json]", "show what the agent does, or what its files say", "",
            statusCommand},
    Command{"queue", "[--json]", "show the queue, or what was saved of it", "", queueCommand},
    Command{"launch", "REF [--estimate] [--json]", "queue an action now",
            "The agent answers \"queued\" or why not.\n"
            "  --estimate   only count what there is to copy\n",
            launchCommand},
    Command{"enable", "[--json]", "turn automatic execution on",
            "Without a running agent it is stored for its next start.\n", enableCommand},
    Command{
        "disable", "[--json]", "turn automatic execution off",
        "Actions then run only when they are launched. Without a running agent it is stored for\n"
        "its next start.\n",
        disableCommand},
    Command{"context", "[office|home|nomad|none] [--json]", "show or set where the machine is",
            "Actions that belong to another context do not run; with none, all do. Without a "
            "running\nagent it is stored for its next start.\n",
            contextCommand},
    Command{"pause", "[--json]", "pause the agent and what is being executed",
            "Nothing new is started meanwhile.\n", pauseCommand},
    Command{"continue", "[--json]", "let the agent and what is being executed go on", "",
            continueCommand},
    Command{"stop", "[--json]", "stop what is being executed",
            "What was copied stays; the next run goes on from there.\n", stopCommand},
    Command{"skip", "[--json]", "leave out the item that is being copied", "", skipCommand},
    Command{"post", "NAME OBJECT [JSON]", "send a message to the programs of Corvana 9",
            "NAME is the name that a program listens to; agent, execute, main and shutdown stand\n"
            "for those of Corvana 9. JSON is an object with the details, as dump writes it; \"-\" "
            "reads\n"
            "it from the standard input. Nobody answers a message.\n",
            postCommand},
    Command{"watch", "[--json]", "print messages and changes as they come, until interrupted",
            "  --json   one object a line\n", watchCommand},
    Command{"log", "[--count N] [--json]", "show what happened, newest last",
            "  --count N   the last N events; 20 without it\n", logCommand},
    Command{"history", "[--count N] [--json]",
            "show the executions with their duration and result, newest last",
            "  --count N   the last N executions; 20 without it\n"
            "How late an execution began is told where the log still has its launch.\n",
            historyCommand},
    Command{"recover", "[actions|settings|scheduler-settings] [--version N] [--forget] [--json]",
            "list earlier versions of the actions and the settings, and bring one back",
            "Without a name it lists them, the newest first.\n"
            "  --version N   the one with that number in the list, else the newest\n"
            "  --forget      be content without what was damaged; it is kept with the versions\n"
            "What is replaced is kept as the newest version itself.\n",
            recoverCommand},
    Command{"volumes", "[--weeks N] [--json]",
            "show the volumes, how they are told apart, and their free space over time",
            "  --weeks N   as far back as the second chart goes; without it as far as the agent\n"
            "              remembers, 26 at most\n"
            "A bar's height is the free part of the volume; it is blank where the agent did not\n"
            "look. Volumes that are not mounted are shown while the agent remembers them.\n",
            volumesCommand},
    Command{"peers", "[--json]", "list the machines of the network that can be controlled",
            "Each with its state and the actions that it lets others launch, and those that this\n"
            "machine is paired with but which do not answer.\n",
            peersCommand},
    Command{"peer", "NAME status | launch REF… | activate | deactivate | message TEXT [--json]",
            "see how another machine stands, or control it",
            "NAME is the machine's name, its identifier, or the name of its service in full. A\n"
            "machine that is paired with this one is asked through an encrypted channel; it also\n"
            "shows its status: what runs, the last success and the next run of each action, and\n"
            "what wants attention. The password of another one is asked for at the terminal, and\n"
            "the command goes there so that others can read it.\n"
            "  --password-file FILE   the first line of the file is the password\n"
            "  --in-clear             sends a command to a paired machine without the channel\n"
            "activate and deactivate wait until the machine has followed. A machine that wants\n"
            "proofs answers each command; to the others nobody answers.\n",
            peerCommand},
    Command{
        "remote", "[--on [--unproven] | --off] [--permit LIST] … [--json]",
        "let other machines control this one, or show how far they may",
        "Without an option it shows how things stand.\n"
        "  --on                   only machines that prove the password, which is asked for\n"
        "                         when there is none yet\n"
        "    --unproven           nobody is checked, as other programs expect it: anybody on the\n"
        "                         network may run actions and switch the schedule off\n"
        "  --off                  nobody can control it\n"
        "  --password-file FILE   the first line of the file is the new password\n"
        "  --permit LIST          what they may do: some of launch,switch,message, or nothing;\n"
        "                         launch without it\n"
        "  --name NAME            under which they see this machine\n"
        "  --from LIST            only machines with these addresses or networks; \"\" for all\n"
        "  --port N               where they connect, for firewalls; 0 for any port. Paired\n"
        "                         machines connect to the port after it as well\n"
        "  --hide-titles, --show-titles   whether the network sees the actions\n",
        remoteCommand},
    Command{"pair",
            "NAME | --accept | --waiting | --list | --rename NAME NEW | --forget NAME [--json]",
            "have two machines know each other, so that no password is needed",
            "Begin with --accept on one machine, then name it on the other. Both show six digits:\n"
            "only when they are equal say yes on both. In place of --accept the preferences of a\n"
            "desktop have a button, and the settings of the main application do both.\n"
            "  --waiting  which machines of the network wait to be paired now\n"
            "  --list     who is paired with this machine\n"
            "  --rename   call that machine otherwise here\n"
            "  --forget   let that machine control this one no longer, and the other way round\n",
            pairCommand},
    Command{"report", "[--date YYYY-MM-DD | --preview [--html FILE] | --mail | --status] [--json]",
            "show the report of a day, or the mail that tells of it",
            "Without a date, that of today.\n"
            "  --date      that of another day\n"
            "  --preview   show the report as it would be mailed now; needs no settings\n"
            "  --html      write its HTML to a file as well\n"
            "  --mail      mail it now, with the settings that are there, and show how the mail\n"
            "              server answers\n"
            "  --status    show whether the reports arrive, and what waits to be delivered\n",
            reportCommand},
    Command{
        "mail",
        "[--setup ADDRESS … | --show | --off | --server HOST --from ADDRESS --to LIST …] [--json]",
        "set up the reports by e-mail, or send one message and show how the server answers",
        "  --setup ADDRESS       reports from this address: finds the mail server, tries it with "
        "a\n"
        "                        test mail and says what it answers\n"
        "    --to LIST           who gets them, by comma; the address itself without it\n"
        "    --name NAME         shown with the address\n"
        "    --server HOST, --port N, --security tls|starttls|none   what is not to be guessed\n"
        "    --user NAME         for the login; the address without it\n"
        "    --no-login          the server wants no password\n"
        "    --password-file F   read at each sending; nobody else may read it. \"-\": read the\n"
        "                        password here and now. Without it the desktop's keyring is "
        "asked,\n"
        "                        then you\n"
        "    --at HH:MM          when the report comes, 8:00 without it\n"
        "    --every day|week|failure   every day, on Mondays, or only when something failed\n"
        "    --no-test           believe it without a test mail\n"
        "  --show                how the reports are set up\n"
        "  --off                 no more reports; the account stays, and what waits to be sent "
        "goes "
        "out\n"
        "    --drop              it does not\n"
        "Else a message is sent as a test. "
        "Without --server it takes the server and the addresses that are set for the reports, so\n"
        "that these settings are tested.\n"
        "  --server HOST         and what it is asked for:\n"
        "  --ports LIST          tried in order, by comma; 25,465,587 without it\n"
        "  --tls N               0 none, 1 when the server offers it, 2 required\n"
        "  --method N            0 no login, 1 LOGIN, 2 CRAM-MD5\n"
        "  --user NAME           for the login\n"
        "  --password-file FILE  its first line\n"
        "  --from ADDRESS        or \"Name <ADDRESS>\"; so with --to\n"
        "  --to LIST             by comma\n"
        "  --subject TEXT\n"
        "  --crformat N          line ends of the body: 1 to <br>, 2 from it, 0 as the system\n"
        "  --body-file FILE      \"-\" is the standard input; a few words without it\n"
        "Prints \"status N\", \"info TEXT\" and \"error CODE TEXT\" as they come. The file that\n"
        "SSL_CERT_FILE names adds authorities to those of the system.\n",
        mailCommand},
    Command{"dump", "FILE [--mask]", "show a data file as JSON",
            "Reads the agent's own archives, keyed archives and property lists, told apart by "
            "content.\n"
            "  --mask   hide passwords\n",
            dumpCommand},
    Command{"pack", "JSON FILE", "write a data file from JSON",
            "JSON may be \"-\" for the standard input. FILE is replaced as a whole.\n",
            packCommand},
};

void printUsage(std::ostream& out) {
  out << "usage: corvana9 COMMAND …\n\n"
         "Shows and controls the scheduler of Corvana 9, and edits its actions.\n\n";
  std::size_t width = 0;
  for (const Command& command : kCommands) width = std::max(width, command.name.size());
  for (const Command& command : kCommands) {
    out << "  " << command.name << std::string(width - command.name.size() + 2, ' ') << command.help
        << '\n';
  }
  out << "\nWith every command:\n"
         "  --help         say more about it\n"
         "  --home FOLDER  work on another home folder than yours\n"
         "  --json         answer in JSON, for programs (where the usage line names it)\n"
         "Exit codes: 0 done, 1 could not, 2 wrong words.\n";
}

void printHelp(const Command& command, std::ostream& out) {
  out << "usage: corvana9 " << command.name;
  if (!command.arguments.empty()) out << ' ' << command.arguments;
  const auto first = static_cast<char>(std::toupper(command.help.front()));
  out << "\n\n" << first << command.help.substr(1) << ".\n";
  if (!command.details.empty()) out << '\n' << command.details;
}

}  // namespace

Arguments::Arguments(std::vector<std::string> words) {
  const auto border = std::find(words.begin(), words.end(), "--");
  mFlags.assign(words.begin(), border);
  if (border != words.end()) mBehind.assign(border + 1, words.end());
}

bool Arguments::flag(std::string_view name) { return std::erase(mFlags, name) > 0; }

std::optional<std::string> Arguments::option(std::string_view name) {
  auto values = options(name);
  return values.empty() ? std::nullopt : std::optional(std::move(values.back()));
}

std::vector<std::string> Arguments::options(std::string_view name) {
  std::vector<std::string> values;
  const std::string joined = std::string(name) + "=";
  for (auto it = mFlags.begin(); it != mFlags.end();) {
    if (it->starts_with(joined)) {
      values.push_back(it->substr(joined.size()));
      it = mFlags.erase(it);
    } else if (*it == name) {
      it = mFlags.erase(it);
      if (it == mFlags.end()) {
        complain(std::string(name) + " needs a value");
      } else {
        values.push_back(std::move(*it));
        it = mFlags.erase(it);
      }
    } else {
      ++it;
    }
  }
  return values;
}

std::optional<std::int64_t> Arguments::number(std::string_view name, std::int64_t least,
                                              std::int64_t most) {
  const auto text = option(name);
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end || value < least || value > most) {
    complain(std::string(name) + " wants a number from " + std::to_string(least) + " to " +
             std::to_string(most) + ", not \"" + *text + "\"");
    return std::nullopt;
  }
  return value;
}

void Arguments::complain(std::string reason) {
  if (mComplaint.empty()) mComplaint = std::move(reason);
}

Result<std::vector<std::string>> Arguments::words(std::size_t least, std::size_t most) {
  if (!mComplaint.empty()) return Error{ErrorKind::refused, mComplaint};
  for (const std::string& word : mFlags) {
    // "-" alone stands for the standard streams, and a negative number is a value.
    if (word.size() > 1 && word[0] == '-' && (word[1] < '0' || word[1] > '9')) {
      return Error{ErrorKind::refused, "unknown option " + word};
    }
  }
  std::vector<std::string> all = std::move(mFlags);
  all.insert(all.end(), mBehind.begin(), mBehind.end());
  if (all.size() < least) return Error{ErrorKind::refused, "something is missing"};
  if (all.size() > most) return Error{ErrorKind::refused, "one word too many: " + all[most]};
  return all;
}

std::span<const Command> commands() { return kCommands; }

Result<std::string> readText(const std::string& path, const Console& console) {
  if (path == "-") return std::string(std::istreambuf_iterator<char>(console.in), {});
  std::ifstream file(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(file), {}};
  if (!file.is_open() || file.bad()) return Error{ErrorKind::unreadable, path + ": cannot be read"};
  return text;
}

namespace {

/// What the system cannot give, memory or a thread, is an answer like any other.
Answer answerOf(const Command& command, Arguments& arguments, const Console& console) {
  try {
    return command.run(arguments, console);
  } catch (const std::exception& exception) {
    return Error{ErrorKind::unavailable, std::string("it cannot go on: ") + exception.what()};
  }
}

}  // namespace

int runCommandLine(const std::vector<std::string>& words, const Console& console) {
  if (words.empty()) {
    printUsage(console.err);
    return kWrongWords;
  }
  if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
    printUsage(console.out);
    return kDone;
  }
  const auto command = std::ranges::find(kCommands, words[0], &Command::name);
  if (command == kCommands.end()) {
    console.err << "corvana9: unknown command " << words[0] << "; corvana9 --help lists them\n";
    return kWrongWords;
  }
  Arguments arguments({words.begin() + 1, words.end()});
  if (arguments.flag("--help")) {
    printHelp(*command, console.out);
    return kDone;
  }
  if (const auto home = arguments.option("--home")) {
    if (!ZAN_FilesUtils::isFolder(*home)) {
      return Writer(console, false).finish(Error{ErrorKind::absent, *home + ": not a folder"});
    }
    ::setenv("HOME", std::filesystem::absolute(*home).c_str(), 1);
  }
  const Answer answer = answerOf(*command, arguments, console);
  const int code = Writer(console, arguments.wantsJson()).finish(answer);
  if (code == kWrongWords) {
    console.err << "usage: corvana9 " << command->name << ' ' << command->arguments << '\n';
  }
  console.out.flush();
  if (code == kDone && !console.out) {
    console.err << "corvana9: standard output: cannot be written\n";
    return kCouldNot;
  }
  return code;
}

}  // namespace corvana

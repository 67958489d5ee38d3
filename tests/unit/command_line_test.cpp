// The command line: no argument runs the dialogue, --help and --version answer on standard
// output, anything else is refused with the usage on standard error and status 2.
#include "app/command_line.h"

#include "app/dialogue.h"
#include "isoline_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace isoline {
namespace {

// The tests call answer_command_line with string streams in place of the real outputs and compare
// the status and both texts exactly, so a message on the wrong stream fails too. An empty status
// means that the program should carry on with the dialogue; 0, 1 and 2 stand for answered, not
// writable and refused. The last test inspects the usage text itself, which the others use as
// their expected value.
struct Answer {
    std::optional<int> status;
    std::string out;
    std::string err;
};

Answer answer(const std::vector<std::string_view>& arguments)
{
    std::ostringstream out;
    std::ostringstream err;
    const std::optional<int> status = answer_command_line(arguments, out, err);
    return {status, out.str(), err.str()};
}

TEST(CommandLine, NoArgumentLeavesTheRunToTheDialogue)
{
    const Answer a = answer({});
    EXPECT_EQ(a.status, std::nullopt);
    EXPECT_EQ(a.out, "");
    EXPECT_EQ(a.err, "");
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput)
{
    for (const std::string_view option : {"--help", "-h"}) {
        const Answer help = answer({option});
        EXPECT_EQ(help.status, 0) << option;
        EXPECT_EQ(help.out, gridmaker_usage()) << option;
        EXPECT_EQ(help.err, "") << option;
    }

    const Answer version = answer({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("isoline_gridmaker ") + isoline::version + "\n");
    // MAJOR.MINOR.PATCH, as the project() line gives it.
    const std::string_view v = isoline::version;
    // Two dots alone would also fit "1..2" or ".1.2", so the next check rules out empty parts and
    // anything but digits and dots. "1.2.3" passes both.
    EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
    EXPECT_TRUE(!v.empty() && v.front() != '.' && v.back() != '.' &&
                v.find("..") == std::string_view::npos &&
                v.find_first_not_of("0123456789.") == std::string_view::npos)
        << v;
    EXPECT_EQ(version.err, "");
}

TEST(CommandLine, AnythingElseIsRefusedWithTheUsageOnStandardError)
{
    struct Case {
        std::vector<std::string_view> arguments;
        // It is the first argument that cannot be accepted where it stands: an option is valid
        // only when alone, so {"--help", "--version"} names "--version", while {"x", "--help"}
        // already stops at "x".
        std::string_view named; // the argument the error line names
    };
    const std::vector<Case> cases = {
        {{"-H"}, "-H"},
        {{"-h", "x"}, "x"},
        {{"--HELP"}, "--HELP"},
        {{"--helpx"}, "--helpx"},
        {{"help"}, "help"},
        {{"-"}, "-"},
        {{""}, ""},
        {{"peak.cvl"}, "peak.cvl"},
        {{"--help", "--version"}, "--version"},
        {{"--version", "x"}, "x"},
        {{"x", "--help"}, "x"},
    };
    for (const Case& c : cases) {
        // The printed form quotes the arguments, which keeps the case of one empty argument
        // visible in a failure message.
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const Answer a = answer(c.arguments);
        EXPECT_EQ(a.status, 2);
        EXPECT_EQ(a.out, "");
        EXPECT_EQ(a.err, "isoline_gridmaker: unexpected argument \"" + std::string(c.named) +
                             "\"\n\n" + gridmaker_usage());
    }
}

TEST(CommandLine, AnAnswerThatCannotBeWrittenEndsWithStatusOne)
{
    for (const std::string_view option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        // A stream without a buffer starts with badbit set, so the failure needs no full disk or
        // closed descriptor.
        std::ostream broken(nullptr); // every write fails
        std::ostringstream err;
        const std::vector<std::string_view> arguments = {option};
        EXPECT_EQ(answer_command_line(arguments, broken, err), 1);
        EXPECT_EQ(err.str(), "isoline_gridmaker: cannot write to standard output\n");
    }
}

TEST(CommandLine, UsageNamesTheOptionsAndThisBuildsFolders)
{
    const std::string usage = gridmaker_usage();
    // The folder parts are built from base_directory() and separator(), so the expectations follow
    // the build's configuration instead of fixing one path.
    for (const std::string& part :
         {std::string("--help"), std::string("--version"),
          "below the base directory " + base_directory() + "\n",
          "(" + base_directory() + "alps" + separator() + ")",
          std::string("echo alps peak run1 25 50 | isoline_gridmaker\n")}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
    // It fits a terminal of 80 columns and ends its last line.
    std::istringstream lines(usage);
    // getline drops the line feed, so the 80 counts the text of a line alone. It also accepts a
    // last line without one, which is why the final character is checked separately below.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80U) << line;
    }
    EXPECT_EQ(usage.back(), '\n');
}

} // namespace
} // namespace isoline

// The settings a run takes from the environment: the thread count, the memory budget, the band
// rows and the spill folder, their forms and the errors for what is not one.
#include "settings.h"

#include "common/errors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace isoline {
namespace {

// A text that is given wins over the processor count, whether it is lower or higher; only an unset
// text falls back to the processors.
TEST(RunSettings, ThreadsFromTheSettingOrTheProcessors)
{
    EXPECT_EQ(run_threads(std::nullopt, 12), 12);
    // A count of 0 is what the standard library reports when it cannot tell the number of
    // processors; the run must still get one thread.
    EXPECT_EQ(run_threads(std::nullopt, 0), 1);
    EXPECT_EQ(run_threads(std::string("1"), 12), 1);
    EXPECT_EQ(run_threads(std::string("40"), 12), 40);
    EXPECT_EQ(run_threads(std::string("+8"), 12), 8); // a + before a count, as for ISOLINE_MEMORY
    // The whole text has to be a positive count: a blank in front, a letter behind or a second
    // sign refuses it, and so does an empty text, which does not count as unset here.
    for (const char* bad : {"0", "-2", "two", "3x", "", "+", "++8", " 8"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW((void)run_threads(std::string(bad), 12), InputError);
    }
}

// The limit is the larger of 256 and four times the processors: 12 processors give 48, so 256
// holds, while 100 give 400. Each limit is tried at its last accepted value and one above it.
TEST(RunSettings, ThreadsBeyondFourAProcessorAreRefusedBeforeAnyIsStarted)
{
    struct Case {
        const char* text;
        int processors;
        int threads;         // 0: refused
        const char* message; // of the refusal
    };
    const std::vector<Case> cases = {
        {"256", 12, 256, ""},
        {"257", 12, 0,
         "ISOLINE_THREADS must be at most 256 threads (4 a processor, and 256 at least), not "
         "\"257\""},
        {"400", 100, 400, ""},
        {"401", 100, 0,
         "ISOLINE_THREADS must be at most 400 threads (4 a processor, and 256 at least), not "
         "\"401\""},
        {"2147483647", 16, 0,
         "ISOLINE_THREADS must be at most 256 threads (4 a processor, and 256 at least), not "
         "\"2147483647\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.threads > 0) {
            EXPECT_EQ(run_threads(std::string(c.text), c.processors), c.threads);
            continue;
        }
        try {
            (void)run_threads(std::string(c.text), c.processors);
            ADD_FAILURE() << "accepted";
        } catch (const InputError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(RunSettings, MemoryBudgetForms)
{
    // The shift is done in 64 bits, since 24 << 30 does not fit in an int.
    const MemoryLimit machine{std::uint64_t{24} << 30, "this machine's memory"};
    struct Case {
        const char* text;
        std::uint64_t bytes;
    };
    // The suffixes are powers of 1024 in either case, so 2k is 2048. A given budget is taken as it
    // stands: no margin or stacks come off for the 16 threads, and 1T passes although the machine
    // has 24 GiB.
    for (const Case& c :
         {Case{"1000", 1000}, Case{"512M", std::uint64_t{512} << 20},
          Case{"8G", std::uint64_t{8} << 30}, Case{"2k", 2048}, Case{"1T", std::uint64_t{1} << 40},
          Case{"+5M", std::uint64_t{5} << 20}}) {
        SCOPED_TRACE(c.text);
        const MemoryLimit budget = run_memory(std::string(c.text), machine, 16);
        EXPECT_EQ(budget.bytes, c.bytes);
        EXPECT_EQ(budget.name, std::string("the memory budget of ISOLINE_MEMORY (") + c.text + ")");
    }
    // One suffix letter at most, and digits before it. The last text is refused because it is
    // larger than 64 bits can hold.
    for (const char* bad :
         {"", "0", "lots", "12MB", "-5G", "M", "+M", "++5M", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW((void)run_memory(std::string(bad), machine, 16), InputError);
    }
}

TEST(RunSettings, TheDefaultBudgetIsTheLimitLessAMargin)
{
    // An eighth, or 64 MiB at least, and the threads' stacks: what the run cannot count.
    const MemoryLimit machine{std::uint64_t{24} << 30, "this machine's memory"};
    const MemoryLimit budget = run_memory(std::nullopt, machine, 16);
    // An eighth of 24 GiB is 3 GiB, which leaves 21 GiB; the 16 threads then take 128 MiB, 8 MiB
    // each.
    EXPECT_EQ(budget.bytes, (std::uint64_t{21} << 30) - (std::uint64_t{128} << 20));
    EXPECT_EQ(budget.name, "this machine's memory less a margin");
    const MemoryLimit small{std::uint64_t{100} << 20, "the cgroup memory limit (x)"};
    // Here 64 MiB and four stacks of 8 MiB would leave just 4 MiB of the 100; the budget expected
    // is half the limit instead.
    EXPECT_EQ(run_memory(std::nullopt, small, 4).bytes, std::uint64_t{50} << 20);
}

TEST(RunSettings, BandRowsAndTheSpillFolder)
{
    EXPECT_EQ(band_rows(std::nullopt), std::nullopt);
    EXPECT_EQ(band_rows(std::string("3")), 3);
    for (const char* bad : {"0", "-2", "three", "3 ", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW((void)band_rows(std::string(bad)), InputError);
    }
    // The folder is returned as given, without a check that it exists.
    EXPECT_EQ(spill_parent(std::string("/no/such/folder")), "/no/such/folder");
    // Unset or empty, the system's temporary folder: never an empty name.
    EXPECT_FALSE(spill_parent(std::nullopt).empty());
    EXPECT_EQ(spill_parent(std::string()), spill_parent(std::nullopt));
}

TEST(RunSettings, ResolvedSettingsKeepWhatIsGiven)
{
    Settings given;
    given.threads = 3;
    given.memory = MemoryLimit{std::uint64_t{20} << 20, "twenty"};
    given.band_rows = 2;
    given.spill_parent = "spill";
    const Settings r = resolved(given);
    EXPECT_EQ(r.threads, 3);
    EXPECT_EQ(r.memory->bytes, std::uint64_t{20} << 20);
    EXPECT_EQ(r.band_rows, 2);
    EXPECT_EQ(r.spill_parent, "spill");
    // With nothing given, the values depend on the machine, so they are only bounded. The band
    // rows stay unset, as no default is made up for them.
    const Settings open = resolved(Settings{});
    EXPECT_GE(open.threads, 1);
    ASSERT_TRUE(open.memory);
    EXPECT_FALSE(open.spill_parent.empty());
    EXPECT_EQ(open.band_rows, std::nullopt);
}

} // namespace
} // namespace isoline

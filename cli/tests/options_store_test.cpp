// Command-line parsing and the crop store that holds encoded pictures between rendering and saving.
#include <gtest/gtest.h>

#include <filesystem>

#include "batch.h"
#include "options.h"
#include "store.h"

namespace velumo {
namespace {

// Parsing a lone file name must leave every other option at its default. For that reason this case
// sets nothing but the input.
TEST(Options, ValuesDefaultsAndFaults) {
    const CropOptions d = parseArgs({"a.jpg"});
    EXPECT_EQ(d.fmt, "jpg");
    EXPECT_EQ(d.margin, 3);
    EXPECT_TRUE(d.dewarp);
    EXPECT_EQ(d.type, "auto");
    EXPECT_FALSE(d.start.has_value());
    // With no whiten flag, whitenFor decides by type: neither a scroll nor a mezuza is whitened by
    // default, while tefillin is, as checked further down.
    EXPECT_FALSE(whitenFor(d, "scroll"));
    EXPECT_FALSE(whitenFor(d, "mezuza"));
    // The default job count is only required to be positive, so its exact value is left open.
    EXPECT_GE(d.jobs, 1);

    // Both "--opt value" and "--opt=value" forms are used here. Everything after "--" is an input
    // even when it starts with dashes, so --odd-name.jpg is taken as a file name.
    const CropOptions o =
        parseArgs({"--type",   "tefillin",  "--out=/tmp/x", "--format", "png", "--look",         "check",
                   "--margin", "0",         "--no-dewarp",  "--naming", "seq", "--start",        "0",
                   "--json",   "--dry-run", "--jobs",       "3",        "--",  "--odd-name.jpg", "b"});
    EXPECT_EQ(o.type, "tefillin");
    EXPECT_EQ(o.outDir, "/tmp/x");
    EXPECT_EQ(o.fmt, "png");
    EXPECT_EQ(o.look, "check");
    EXPECT_EQ(o.margin, 0);
    EXPECT_FALSE(o.dewarp);
    EXPECT_EQ(o.naming, "seq");
    // start is an optional, so 0 here means explicitly set to zero. That differs from the unset
    // start of the defaults above.
    EXPECT_EQ(o.start, 0);
    EXPECT_TRUE(o.json && o.dryRun);
    EXPECT_EQ(o.jobs, 3);
    EXPECT_TRUE(whitenFor(o, "tefillin"));  // tefillin whitens unless told not to
    EXPECT_EQ(o.inputs, (std::vector<std::string>{"--odd-name.jpg", "b"}));
    // An explicit --no-whiten overrides the tefillin default. --whiten turns whitening on for a
    // mezuza, but a scroll still stays unwhitened.
    EXPECT_FALSE(whitenFor(parseArgs({"--no-whiten", "a"}), "tefillin"));
    EXPECT_TRUE(whitenFor(parseArgs({"--whiten", "a"}), "mezuza"));
    EXPECT_FALSE(whitenFor(parseArgs({"--whiten", "a"}), "scroll"));  // a scroll is never whitened
    // --help parses without any input file.
    EXPECT_TRUE(parseArgs({"--help"}).help);
    // --duk takes a folder, while --duk-last is a plain flag that is valid only together with
    // --duk.
    const CropOptions duk = parseArgs({"--duk", "/d", "--duk-last", "a"});
    EXPECT_EQ(duk.duk, "/d");
    EXPECT_TRUE(duk.dukLast);

    // Every list here must fail with UsageError. The cases are no inputs at all, an unknown type,
    // format or flag, a negative or non-numeric margin, zero jobs, an empty value, a value
    // attached to a plain flag, a flag missing its value, and the conflicts marked on the right.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--type", "auto!", "a"},
        {"--format", "tif", "a"},
        {"--margin", "-1", "a"},
        {"--margin", "2x", "a"},
        {"--jobs", "0", "a"},
        {"--start", "", "a"},
        {"--out", "", "a"},
        {"--json=yes", "a"},
        {"--naming"},
        {"--wat", "a"},
        {"--duk-last", "a"},                  // needs --duk
        {"--duk", "/d", "--out", "/o", "a"},  // two destinations
        {"-0", "a"},                          // NUL-ended names need - to come from
        {"-", "a", "-"},                      // standard input is read once
        {"--quiet=1", "a"},
    };
    for (const auto& args : bad) {
        // Labels each failure with its first argument so the cases can be told apart; the empty
        // list is shown as (none).
        SCOPED_TRACE(args.empty() ? std::string("(none)") : args[0]);
        EXPECT_THROW(parseArgs(args), UsageError);
    }
}

TEST(Options, StandardInputQuietAndVersion) {
    // One row per argument list: the expected inputs and the expected nulNames, quiet and version
    // flags.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> inputs;
        bool nul, quiet, version;
    };
    // -0 and --null both set nulNames. A lone "-" stays in inputs as the standard-input marker, in
    // the position where it was given.
    const std::vector<Case> cases = {
        {{"-"}, {"-"}, false, false, false},
        {{"-0", "-"}, {"-"}, true, false, false},
        {{"a.jpg", "--null", "-", "b"}, {"a.jpg", "-", "b"}, true, false, false},  // "-" keeps its place
        {{"--", "-"}, {"-"}, false, false, false},                                 // still standard input
        {{"--quiet", "a"}, {"a"}, false, true, false},
        {{"-q", "a"}, {"a"}, false, true, false},
        {{"--version"}, {}, false, false, true},  // needs no files
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const CropOptions o = parseArgs(c.args);
        EXPECT_EQ(o.inputs, c.inputs);
        EXPECT_EQ(o.nulNames, c.nul);
        EXPECT_EQ(o.quiet, c.quiet);
        EXPECT_EQ(o.version, c.version);
    }
}

// The rate is done divided by seconds, shown to three significant figures. The time left is (total
// − done) / rate: 10 of 40 in 4 s gives 2.50/s and 30 / 2.5 = 12 s. For 30 of 40 in 2 s, 10 / 15 =
// 0.67 s shows as 0:01, so fractions round up. 7200 s shows as 2:00:00. With nothing done only the
// count appears, and once all are done the time left is dropped.
TEST(Batch, ProgressText) {
    EXPECT_EQ(progressText(0, 40, 0), "0/40 photos");
    EXPECT_EQ(progressText(10, 40, 4), "10/40 photos, 2.50 photos/s, 0:12 left");
    EXPECT_EQ(progressText(30, 40, 2), "30/40 photos, 15.0 photos/s, 0:01 left");
    EXPECT_EQ(progressText(1, 7201, 1), "1/7201 photos, 1.00 photos/s, 2:00:00 left");
    EXPECT_EQ(progressText(40, 40, 8), "40/40 photos, 5.00 photos/s");
}

// The store keeps crops in memory up to a byte budget (10 here) and writes a crop that would pass
// it to a file in a spill folder. take returns the bytes and frees their room or file, drop
// discards them, and destroying the store removes the folder.
TEST(CropStore, SpillsOverTheBudgetAndCleansUp) {
    std::string spillDir;
    {
        CropStore store(10);
        // a takes 8 of the 10 bytes.
        StoredCrop a = store.put({1, 2, 3, 4, 5, 6, 7, 8});
        StoredCrop b = store.put({9, 9, 9, 9, 9, 9, 9, 9});  // 16 bytes would pass the budget
        // c makes 9 bytes in memory; the spilled b does not count against the budget.
        StoredCrop c = store.put({7});
        EXPECT_TRUE(a.spill.empty());
        ASSERT_FALSE(b.spill.empty());
        EXPECT_TRUE(c.spill.empty());
        // The folder is remembered so that, after the store is destroyed, the test can check it is
        // gone.
        spillDir = std::filesystem::path(b.spill).parent_path().string();
        EXPECT_EQ(store.take(b), (std::vector<uint8_t>{9, 9, 9, 9, 9, 9, 9, 9}));
        // Taking a spilled crop removes its file from the folder.
        EXPECT_FALSE(std::filesystem::exists(spillDir + "/0"));
        EXPECT_EQ(store.take(a), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        // Memory freed by take is available again.
        StoredCrop d = store.put({1, 2, 3, 4, 5, 6, 7, 8});
        // a's 8 bytes were released, so d's 8 plus c's 1 make 9, which is within 10.
        EXPECT_TRUE(d.spill.empty());
        StoredCrop e = store.put({1, 2, 3});
        // With 9 bytes already held, 3 more would make 12, so e spills.
        EXPECT_FALSE(e.spill.empty());
        // drop releases c and d without reading them, and e is left for the destructor.
        store.drop(c);
        store.drop(d);
    }
    EXPECT_FALSE(std::filesystem::exists(spillDir));  // e was never taken: removed with the folder
}

}  // namespace
}  // namespace velumo

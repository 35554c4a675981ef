// Capture files: the animated GIF, the screenshot PNG, and the checks made
// on their names before a run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "display_harness.h"
#include "platform/capture/gif_recorder.h"
#include "platform/capture/screenshot.h"
#include "platform/machine.h"
#include "png_read.h"
#include "run_program.h"

namespace {

using Pixels = std::vector<std::uint8_t>;

// Builds a full-screen frame of indices 0 to 18 that change every seven bytes, with the seed
// shifting the start. For example, seed 0 gives bytes 0 to 6 the value 0 and bytes 7 to 13 the
// value 1, while seed 1 starts at 31 % 19 = 12.
Pixels pattern(int seed) {
    Pixels p(platform::kScreenBytes);
    for (int i = 0; i < platform::kScreenBytes; ++i) p[i] = static_cast<std::uint8_t>((i / 7 + seed * 31) % 19);
    return p;
}

// Entries take three bytes each, so entry 5 is bytes 15 to 17. Each level goes through
// widen_level, the form the GIF and PNG readers hand back, so expectations compare like with like.
std::array<std::uint8_t, 3> widened(const platform::Palette& p, int entry) {
    return {platform::widen_level(p[entry * 3]), platform::widen_level(p[entry * 3 + 1]),
            platform::widen_level(p[entry * 3 + 2])};
}

// Each test gets its own temporary folder, deleted with everything in it after the test; path()
// names a file inside it.
class CaptureFiles : public testing::Test {
protected:
    void SetUp() override { dir_ = make_temp_dir(); }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST(GifTiming, LoopFramesTakeOneOrTwoHundredthsAndKeepTheRefreshRate) {
    long total = 0;
    for (long n = 1; n <= 1000; ++n) {
        const int d = platform::loop_frame_delay(n);
        ASSERT_TRUE(d == 1 || d == 2) << n;
        total += d;
        // The running total never drifts by half a hundredth or more.
        EXPECT_LT(std::fabs(total - n * 100.0 / platform::kRefreshHz), 0.5 + 1e-9) << n;
    }
    // 1000 * 100 / 70.086 is about 1426.8, which rounds to 1427.
    EXPECT_EQ(total, 1427);  // 1000 refreshes of 70.086 Hz: 14.27 s
}

TEST_F(CaptureFiles, GifKeepsEveryFrameWithItsPaletteAndDelay) {
    platform::Palette first = platform::default_palette();
    platform::Palette second = first;
    // Index 15 is the red level of entry 5, so only frames 2 and 3 differ in palette. They must
    // carry a local palette, while the global palette comes from the first frame.
    second[5 * 3] = 7;  // entry 5 changes from the third frame on
    const Pixels frames[] = {pattern(0), pattern(1), pattern(2), pattern(3)};
    {
        // With the second argument false, the file plays once (movie.loops is false). The recorder
        // lives in its own block, so it is gone before the file is read back.
        platform::GifRecorder gif(path("a.gif"), false);
        gif.frame(frames[0].data(), first);
        gif.frame(frames[1].data(), first);
        gif.frame(frames[2].data(), second);
        gif.frame(frames[3].data(), second);
        ASSERT_TRUE(gif.finish()) << gif.error();
        EXPECT_EQ(gif.images(), 4);
    }
    GifMovie movie;
    std::string reason;
    ASSERT_TRUE(read_gif(path("a.gif"), movie, reason)) << reason;
    EXPECT_EQ(movie.width, 320);
    EXPECT_EQ(movie.height, 200);
    EXPECT_FALSE(movie.loops);  // the whole run plays once
    ASSERT_EQ(movie.images.size(), 4u);
    ASSERT_EQ(movie.global_palette.size(), 256u);
    for (int e = 0; e < 256; ++e) EXPECT_EQ(movie.global_palette[e], widened(first, e)) << e;
    // The first image is the still frame and gets 100 hundredths. Image i after it takes the delay
    // of loop frame i.
    const int delays[] = {100, platform::loop_frame_delay(1), platform::loop_frame_delay(2),
                          platform::loop_frame_delay(3)};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(movie.images[i].pixels, frames[i]);
        EXPECT_EQ(movie.images[i].delay, delays[i]);
        EXPECT_EQ(movie.images[i].local_palette, i >= 2);
        EXPECT_EQ(movie.images[i].palette[5], widened(i >= 2 ? second : first, 5));
    }
}

// Frame 0 is the still frame and frames 1 to 200 are loop frames. The recorder counts all 200 loop
// frames but keeps only 1 to 180, and loop_count 0 means the GIF repeats for ever.
TEST_F(CaptureFiles, TurntableKeepsLoopFrames1To180AndLoopsForEver) {
    const platform::Palette& palette = platform::default_palette();
    {
        platform::GifRecorder gif(path("t.gif"), true);
        for (int n = 0; n <= 200; ++n) gif.frame(pattern(n).data(), palette);
        ASSERT_TRUE(gif.finish()) << gif.error();
        EXPECT_EQ(gif.loop_frames_seen(), 200);
    }
    GifMovie movie;
    std::string reason;
    ASSERT_TRUE(read_gif(path("t.gif"), movie, reason)) << reason;
    EXPECT_TRUE(movie.loops);
    EXPECT_EQ(movie.loop_count, 0);
    ASSERT_EQ(movie.images.size(), 180u);
    int total = 0;
    for (int i = 0; i < 180; ++i) {
        EXPECT_EQ(movie.images[i].pixels, pattern(i + 1)) << i;
        total += movie.images[i].delay;
    }
    // 180 * 100 / 70.086 is about 256.8, which rounds to 257 hundredths.
    EXPECT_EQ(total, 257);  // 180 refreshes: 2.568 s
}

TEST_F(CaptureFiles, GifWriteFailuresAreReported) {
    // Opening /dev/full succeeds but every write to it fails for lack of space. The failure shows
    // at finish(), and the message names the file.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    platform::GifRecorder full("/dev/full", false);
    for (int n = 0; n < 3; ++n) full.frame(pattern(n).data(), platform::default_palette());
    EXPECT_FALSE(full.finish());
    EXPECT_NE(full.error().find("cannot write /dev/full"), std::string::npos) << full.error();

    // A missing folder fails at open, and the error carries the system's own reason text.
    platform::GifRecorder missing(path("no/such/folder.gif"), false);
    missing.frame(pattern(0).data(), platform::default_palette());
    EXPECT_FALSE(missing.finish());
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

TEST_F(CaptureFiles, ScreenshotKeepsTheLastFrame) {
    platform::Palette palette = platform::default_palette();
    // Index 3 is the red level of entry 1. Only the last frame's pixels and palette may reach the
    // PNG, so the first frame's default palette must not show.
    palette[3] = 1;
    platform::Screenshot shot(path("s.png"));
    shot.frame(pattern(1).data(), platform::default_palette());
    shot.frame(pattern(2).data(), palette);
    ASSERT_TRUE(shot.finish()) << shot.error();
    IndexedImage image;
    ASSERT_TRUE(read_indexed_png(path("s.png"), image));
    EXPECT_EQ(image.pixels, pattern(2));
    ASSERT_EQ(image.palette.size(), 256u);
    EXPECT_EQ(image.palette[1], widened(palette, 1));
}

TEST_F(CaptureFiles, OutputNamesAreCheckedWithoutLeavingFiles) {
    {
        platform::GifRecorder gif(path("new.gif"), false);
        // prepare() checks that the name can be written without creating the file. The check after
        // the block shows nothing was left behind.
        EXPECT_TRUE(gif.prepare()) << gif.error();
    }
    EXPECT_FALSE(file_exists(path("new.gif")));

    write_file(path("old.png"), "keep me");
    {
        platform::Screenshot shot(path("old.png"));
        EXPECT_TRUE(shot.prepare()) << shot.error();
        // finish() succeeds with no frame shown and leaves an existing file as it was.
        EXPECT_TRUE(shot.finish());  // no frame shown: nothing written
    }
    EXPECT_EQ(read_text(path("old.png")), "keep me");

    struct Case {
        std::string name;
        std::string reason;
    };
    mkdir(path("folder").c_str(), 0755);
    const Case bad[] = {{path("none/x.gif"), "No such file"}, {path("folder"), "it is a folder"}};
    for (const Case& c : bad) {
        platform::GifRecorder gif(c.name, false);
        EXPECT_FALSE(gif.prepare()) << c.name;
        // rfind with position 0 is a prefix test. Every message must begin with "cannot write" and
        // the name, and then give the reason.
        EXPECT_EQ(gif.error().rfind("cannot write " + c.name, 0), 0u) << gif.error();
        EXPECT_NE(gif.error().find(c.reason), std::string::npos) << gif.error();
    }
}

// The whole program, headless: every frame shown goes into the GIF, the
// last into the screenshot, exactly as the frame folder has them.
class CaptureRuns : public CaptureFiles {
protected:
    // Sample scenes are read from the source tree, so the tests do not depend on the working
    // folder.
    std::string sample(const std::string& name) const { return source_dir() + "/samples/" + name; }

    // Compares one GIF image with a PNG the program wrote, pixel for pixel and entry by entry. The
    // ASSERT inside the loop ends only this helper at the first differing entry.
    void expect_same(const GifImage& image, const std::string& png, const std::string& what) {
        IndexedImage frame;
        ASSERT_TRUE(read_indexed_png(png, frame)) << png;
        EXPECT_TRUE(image.pixels == frame.pixels) << what;
        for (int e = 0; e < 256; ++e) {
            ASSERT_EQ(image.palette[e], frame.palette[e]) << what << " entry " << e;
        }
    }
};

// Frame names are zero-padded to four digits, so frame 7 is "/frame-0007.png". The 32-byte buffer
// holds any int this format can produce.
std::string frame_name(const std::string& dir, int n) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.png", n);
    return dir + name;
}

TEST_F(CaptureRuns, RecordingAndScreenshotMatchTheFramesShown) {
    const auto r = run_polyspin({sample("torus.asc"), "1", "--display=none", "--unpaced", "--quiet",
                                 "--frames=" + path("frames"), "--record=" + path("run.gif"),
                                 "--screenshot=" + path("last.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    GifMovie movie;
    std::string reason;
    ASSERT_TRUE(read_gif(path("run.gif"), movie, reason)) << reason;
    // GIF image n is frame n of the folder. Image 0 is the still frame, which lasts 100
    // hundredths, and the loop delays add up as in GifTiming.
    ASSERT_EQ(movie.images.size(), 1001u);  // the still frame and 1000 loop frames
    EXPECT_EQ(movie.images[0].delay, 100);
    int total = 0;
    for (std::size_t i = 1; i < movie.images.size(); ++i) total += movie.images[i].delay;
    EXPECT_EQ(total, 1427);
    // The palette ramp, entries 1 to 17: red 20 + k, green 10 + k, blue 20 + k.
    for (int k = 1; k <= 17; ++k) {
        const std::array<std::uint8_t, 3> ramp = {
            platform::widen_level(static_cast<std::uint8_t>(20 + k)),
            platform::widen_level(static_cast<std::uint8_t>(10 + k)),
            platform::widen_level(static_cast<std::uint8_t>(20 + k))};
        EXPECT_EQ(movie.global_palette[k], ramp) << k;
    }
    // The chosen frames cover the still frame, the first loop frames, a middle frame and the last
    // two, for the pixels and all 256 entries.
    for (const int n : {0, 1, 2, 89, 500, 999, 1000}) {
        expect_same(movie.images[n], frame_name(path("frames"), n), "frame " + std::to_string(n));
    }
    IndexedImage last, shown;
    ASSERT_TRUE(read_indexed_png(path("last.png"), last));
    ASSERT_TRUE(read_indexed_png(frame_name(path("frames"), 1000), shown));
    EXPECT_EQ(last.pixels, shown.pixels);
    EXPECT_EQ(last.palette, shown.palette);
}

// The run goes on past loop frame 180, so the frames folder has frame 181 even though the GIF
// stops at 180. GIF image n - 1 is loop frame n.
TEST_F(CaptureRuns, TurntableIsASeamlessLoop) {
    const auto r = run_polyspin({sample("cube.asc"), "--display=none", "--unpaced", "--quiet",
                                 "--frames=" + path("frames"), "--record=" + path("spin.gif"),
                                 "--turntable"});
    ASSERT_EQ(r.status, 0) << r.err;
    GifMovie movie;
    std::string reason;
    ASSERT_TRUE(read_gif(path("spin.gif"), movie, reason)) << reason;
    EXPECT_TRUE(movie.loops);
    EXPECT_EQ(movie.loop_count, 0);
    ASSERT_EQ(movie.images.size(), 180u);
    for (const int n : {1, 2, 90, 179, 180}) {
        expect_same(movie.images[n - 1], frame_name(path("frames"), n), "loop frame " + std::to_string(n));
    }
    // Loop frame 181 is loop frame 1 again: playing the GIF round shows no
    // seam.
    IndexedImage again, first;
    ASSERT_TRUE(read_indexed_png(frame_name(path("frames"), 181), again));
    ASSERT_TRUE(read_indexed_png(frame_name(path("frames"), 1), first));
    EXPECT_EQ(again.pixels, first.pixels);
}

TEST_F(CaptureRuns, AShortTurntableIsWrittenWithAWarning) {
    // A key at the still frame and one more: no loop frame at all.
    write_file(path("keys"), "ab");
    // The second argument is a file of keystrokes read as keyboard input for the run.
    const auto r = run_polyspin({sample("cube.asc"), "--display=none", "--unpaced", "--quiet",
                                 "--record=" + path("spin.gif"), "--turntable"},
                                path("keys"));
    // A short turntable is not an error: the status stays 0 and the warning reports how many loop
    // frames the run showed.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "polyspin: warning: the turntable needs loop frames 1 to 180 but the run showed 0; "
              "the recording does not loop seamlessly\n");
    GifMovie movie;
    std::string reason;
    ASSERT_TRUE(read_gif(path("spin.gif"), movie, reason)) << reason;
    ASSERT_EQ(movie.images.size(), 1u);  // the still frame, so that it is a picture
    EXPECT_EQ(movie.images[0].delay, 100);
    // The still frame is not all index 0, so the single image is a drawn scene and not a blank
    // screen.
    EXPECT_NE(std::count(movie.images[0].pixels.begin(), movie.images[0].pixels.end(), 0),
              platform::kScreenBytes);
}

// An unwritable capture name ends the run with status 5 and a single line of error. Stdout stays
// empty because the names are checked before the scene is read.
TEST_F(CaptureRuns, CaptureFilesThatCannotBeWrittenEndWithStatus5) {
    mkdir(path("folder").c_str(), 0755);
    struct Case {
        std::vector<std::string> options;
        std::string message_start;
    };
    const Case cases[] = {
        {{"--record=" + path("none/a.gif")}, "polyspin: cannot write " + path("none/a.gif")},
        {{"--screenshot=" + path("none/a.png")}, "polyspin: cannot write " + path("none/a.png")},
        {{"--screenshot=" + path("folder")}, "polyspin: cannot write " + path("folder")},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {sample("cube.asc"), "--display=none", "--unpaced"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run_polyspin(args);
        EXPECT_EQ(r.status, 5) << c.options[0];
        EXPECT_EQ(r.out, "") << "checked before the scene is read";
        EXPECT_EQ(r.err.rfind(c.message_start, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Writing to /dev/full fails only while the file is written, after the run. So stdout still
    // carries the run's "Facial data:" output while the status is 5.
    if (access("/dev/full", W_OK) == 0) {
        // A failure while writing shows after the run, which is complete.
        const auto r = run_polyspin({sample("cube.asc"), "--display=none", "--unpaced", "--quiet",
                                     "--record=/dev/full"});
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.err.rfind("polyspin: cannot write /dev/full", 0), 0u) << r.err;
        EXPECT_NE(r.out.find("Facial data:\n"), std::string::npos);
    }
}

// --turntable without --record stops with status 1 and a one-line message before anything runs.
TEST(CaptureOptions, TurntableNeedsARecording) {
    const auto r = run_polyspin({source_dir() + "/samples/cube.asc", "--turntable"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "polyspin: --turntable needs --record=FILE.gif\n");
}

}  // namespace

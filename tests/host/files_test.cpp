// What the host does with files, and what its timeline tells: outputs that
// replace their target only when complete, inputs that must be regular
// files, the container that fits the size, loop files as they are in the
// engine, and the lines that say what had no effect.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/shown.h"
#include "engine/ignored.h"
#include "media/wav.h"
#include "run/render.h"
#include "session/session.h"

namespace fs = std::filesystem;

namespace {

struct TmpDir {
    std::string path;
    TmpDir() {
        char t[] = "/tmp/tarvo-files-XXXXXX";
        path = mkdtemp(t);
    }
    ~TmpDir() { fs::remove_all(path); }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

void put_text(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string get_text(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Unfinished outputs left in a folder.
std::vector<std::string> leftovers(const std::string &dir) {
    std::vector<std::string> r;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".part-") != std::string::npos)
            r.push_back(e.path().filename().string());
    return r;
}

// Renders session text with the timeline captured.
struct Rendered {
    RenderResult r;
    std::string log;
    bool ok = false;
    std::string err;
};

Rendered render_captured(const Session &s, RenderOpts o) {
    Rendered out;
    char *buf = nullptr;
    size_t size = 0;
    FILE *log = open_memstream(&buf, &size);
    o.log = log;
    out.ok = render_session(s, o, &out.r, &out.err);
    std::fclose(log);
    out.log.assign(buf, size);
    std::free(buf);
    return out;
}

Rendered render_text(const std::string &text, RenderOpts o = RenderOpts{}) {
    Session s;
    std::string err;
    EXPECT_TRUE(session_parse(text, "t.tsn", &s, &err)) << err;
    o.keep_loops = true;
    return render_captured(s, o);
}

int count(const std::string &hay, const std::string &needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) n++;
    return n;
}

}  // namespace

TEST(OutFiles, NamesThatLeadToOneFile) {
    TmpDir d;
    put_text(d / "a.wav", "a");
    ASSERT_EQ(symlink("a.wav", (d / "link.wav").c_str()), 0);
    ASSERT_EQ(link((d / "a.wav").c_str(), (d / "hard.wav").c_str()), 0);
    fs::create_directory(d / "sub");
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {d / "a.wav", d / "a.wav", true},
        {d / "a.wav", d.path + "/./sub/../a.wav", true},
        {d / "a.wav", d / "link.wav", true},
        {d / "a.wav", d / "hard.wav", true},
        {d / "a.wav", d / "b.wav", false},
        {d / "new.wav", d.path + "/sub/../new.wav", true},  // neither exists yet
        {d / "new.wav", d / "sub/new.wav", false},
        {d / "new.wav", d / "other.wav", false},
    };
    for (const Case &c : cases) EXPECT_EQ(same_file(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(OutFiles, EveryLocationIsTriedBeforeAnyWork) {
    TmpDir d;
    fs::create_directory(d / "folder");
    put_text(d / "plain", "x");
    ASSERT_EQ(mkfifo((d / "fifo.wav").c_str(), 0644), 0);
    ASSERT_EQ(symlink("missing/t.wav", (d / "dangling.wav").c_str()), 0);
    struct Case {
        std::string path, msg;
    } cases[] = {
        {d / "dangling.wav", "cannot write '" + d / "dangling.wav" + "': a symbolic link to a file that does not exist"},
        {d / "missing/x.wav", "cannot write '" + d / "missing/x.wav" + "': No such file or directory"},
        {d / "folder", "cannot write '" + d / "folder" + "': not a regular file"},
        {d / "fifo.wav", "cannot write '" + d / "fifo.wav" + "': not a regular file"},
        {d / "plain/x.wav", "cannot write '" + d / "plain/x.wav" + "': Not a directory"},
        {d / "folder/", "cannot write '" + d / "folder/" + "': not a file name"},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_FALSE(out_check(c.path, &err)) << c.path;
        EXPECT_EQ(err, c.msg);
    }
    std::string err;
    EXPECT_TRUE(out_check(d / "folder/new.wav", &err)) << err;
    EXPECT_TRUE(fs::is_empty(d / "folder")) << "the check left a file behind";
}

// Folders for --save and --loops: judged without making anything, made
// with their parents, and taken away again when what needed them failed.
TEST(OutFiles, FoldersCheckedThenMadeWithParents) {
    TmpDir d;
    put_text(d / "plain", "x");
    fs::create_directory(d / "folder");
    ASSERT_EQ(symlink("nowhere", (d / "dangling").c_str()), 0);
    struct Case {
        std::string dir, msg;  // msg empty: can be made
    } cases[] = {
        {d / "a/b/c", ""},
        {d / "folder", ""},
        {d / "folder/", ""},
        {d / "plain", "cannot save into '" + d / "plain" + "': not a folder"},
        {d / "plain/x/y", "cannot make the folder '" + d / "plain/x/y" + "': '" + d / "plain" + "' is not a folder"},
        {d / "dangling/x", "cannot make the folder '" + d / "dangling/x" + "': '" + d / "dangling" +
                               "' is a symbolic link to nothing"},
    };
    for (const Case &c : cases) {
        std::string err;
        EXPECT_EQ(dir_check(c.dir, &err), c.msg.empty()) << c.dir;
        EXPECT_EQ(err, c.msg) << c.dir;
    }
    EXPECT_FALSE(fs::exists(d / "a")) << "the check made a folder";
    std::vector<std::string> made;
    std::string err;
    ASSERT_TRUE(dir_make(d / "a/b/c/", &made, &err)) << err;
    EXPECT_TRUE(fs::is_directory(d / "a/b/c"));
    EXPECT_EQ(made.size(), 3u);
    dir_unmake(made);
    EXPECT_FALSE(fs::exists(d / "a"));
}

// Sizes in the unit that fits, rounded, never "0.00 GB" for megabytes.
TEST(OutFiles, SizesInFittingUnits) {
    struct Case {
        double bytes;
        const char *text;
    } cases[] = {
        {0, "0 bytes"},          {999, "999 bytes"},   {1000, "1.0 kB"},   {3900, "3.9 kB"},
        {999949, "999.9 kB"},    {999950, "1.0 MB"},   {1048576, "1.0 MB"}, {3840000, "3.8 MB"},
        {999.96e6, "1.00 GB"},   {5.53e9, "5.53 GB"},
    };
    for (const Case &c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

// The output's name chooses its format; what cannot be written is refused
// before any file is made.
TEST(OutFiles, FormatByName) {
    struct Case {
        const char *path;
        bool as_float;
        int major;    // 0: refused
        const char *msg;
    } cases[] = {
        {"x.wav", false, SF_FORMAT_WAV, ""},
        {"x", true, SF_FORMAT_WAV, ""},
        {"dir.v2/x", false, SF_FORMAT_WAV, ""},
        {"x.FLAC", false, SF_FORMAT_FLAC, ""},
        {"x.ogg", false, SF_FORMAT_OGG, ""},
        {"x.aif", true, SF_FORMAT_AIFF, ""},
        {"x.caf", true, SF_FORMAT_CAF, ""},
        {"x.w64", false, SF_FORMAT_W64, ""},
        {"-", false, 0, "cannot write '-': a sound file cannot go to standard output; give a file name"},
        {"x.flac", true, 0, "cannot write 'x.flac': .flac files hold no 32-bit float samples; leave out --float or name a .wav, .aiff, .caf or .w64 file"},
        {"x.txt", false, 0, "cannot write 'x.txt': '.txt' is not a sound file type tarvo-host writes (.wav, .flac, .ogg, .aiff, .caf, .w64, .mp3)"},
    };
    for (const Case &c : cases) {
        int format = 0;
        std::string err;
        EXPECT_EQ(wav_format(c.path, 48000, c.as_float, false, &format, &err), c.major != 0) << c.path;
        if (c.major) EXPECT_EQ(format & SF_FORMAT_TYPEMASK, c.major) << c.path;
        EXPECT_EQ(err, c.msg) << c.path;
    }
}

TEST(OutFiles, TargetReplacedOnlyWhenComplete) {
    TmpDir d;
    const std::string out = d / "out.wav";
    put_text(out, "the old file");
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    std::vector<float> block(2 * 480, 0.25f);
    std::string err;

    // Abandoned halfway (an error, or memory running out): the old file stays.
    {
        WavOut w;
        ASSERT_TRUE(wav_open(&w, out, 48000, true, &err)) << err;
        ASSERT_TRUE(wav_put(&w, block.data(), 480, &err)) << err;
        EXPECT_EQ(get_text(out), "the old file");
        EXPECT_EQ(leftovers(d.path).size(), 1u);
    }  // dropped without wav_close, as when an exception unwinds
    EXPECT_EQ(get_text(out), "the old file");
    EXPECT_TRUE(leftovers(d.path).empty());

    // Completed: the new file takes the old one's place and permissions.
    ASSERT_TRUE(wav_write(out, block.data(), 480, 48000, true, &err)) << err;
    Audio back;
    ASSERT_TRUE(wav_read(out, &back, &err)) << err;
    EXPECT_EQ(back.st, block);
    struct stat sb;
    ASSERT_EQ(stat(out.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0640u);
    EXPECT_TRUE(leftovers(d.path).empty());

    // Through a symbolic link the link stays and its target is replaced.
    put_text(d / "real.wav", "old");
    ASSERT_EQ(symlink("real.wav", (d / "link.wav").c_str()), 0);
    ASSERT_TRUE(wav_write(d / "link.wav", block.data(), 480, 48000, true, &err)) << err;
    EXPECT_TRUE(fs::is_symlink(d / "link.wav"));
    ASSERT_TRUE(wav_read(d / "real.wav", &back, &err)) << err;
    EXPECT_EQ(back.frames(), 480);
}

TEST(OutFiles, InputsMustBeRegularFiles) {
    TmpDir d;
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
    fs::create_directory(d / "folder");
    std::string err;
    // A FIFO with no writer would block a plain open forever.
    EXPECT_EQ(in_open(d / "fifo", &err), -1);
    EXPECT_EQ(err, "cannot read '" + d / "fifo" + "': not a regular file");
    Audio au;
    EXPECT_FALSE(wav_read(d / "folder", &au, &err));
    EXPECT_EQ(err, "cannot read '" + d / "folder" + "': not a regular file");

    Session s;
    EXPECT_FALSE(session_load(d / "fifo", &s, &err));
    EXPECT_EQ(err, "cannot read session file '" + d / "fifo" + "': not a regular file");
    // The session's sound files for inputs, slots and loads alike.
    for (const char *line : {"0.5 input file fifo", "slot 1 fifo", "load 0 fifo", "slot 0 folder"}) {
        put_text(d / "s.tsn", "rate 48000\n" + std::string(line) + "\n");
        EXPECT_FALSE(session_load(d / "s.tsn", &s, &err)) << line;
        const std::string what = std::string(line).find("folder") != std::string::npos ? "folder" : "fifo";
        EXPECT_EQ(err, d / "s.tsn" + ":2: cannot read '" + d / what + "': not a regular file") << line;
    }
}

TEST(Wav, ContainerFollowsTheSize) {
    struct Case {
        long long frames;
        bool as_float, rf64;
    } cases[] = {
        {48000LL * 3600, false, false},        // an hour of 16-bit
        {WAV_MAX_DATA / 4, false, false},      // the last frame a WAV file holds
        {WAV_MAX_DATA / 4 + 1, false, true},
        {WAV_MAX_DATA / 8, true, false},
        {WAV_MAX_DATA / 8 + 1, true, true},
        {192000LL * 3600, true, true},         // the 5.5 GB hour at 192 kHz
        {48000LL * 3600 * 7, false, true},     // seven hours of 16-bit
    };
    for (const Case &c : cases)
        EXPECT_EQ(wav_needs_rf64(c.frames, c.as_float), c.rf64) << c.frames << (c.as_float ? " float" : " pcm16");

    // A real RF64 file of a few seconds, read back through libsndfile.
    TmpDir d;
    const std::string path = d / "big.wav";
    std::vector<float> st(2 * 48000 * 3);
    for (size_t i = 0; i < st.size(); i++) st[i] = (float)std::sin(0.001 * (double)i) * 0.5f;
    std::string err;
    {
        WavOut w;
        ASSERT_TRUE(wav_open(&w, path, 48000, true, &err, 192000LL * 3600)) << err;
        EXPECT_TRUE(w.rf64);
        ASSERT_TRUE(wav_put(&w, st.data(), 48000 * 3, &err)) << err;
        ASSERT_TRUE(wav_close(&w, &err)) << err;
    }
    EXPECT_EQ(get_text(path).substr(0, 4), "RF64");
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(info.frames, 48000 * 3);
    sf_close(f);
    Audio back;
    ASSERT_TRUE(wav_read(path, &back, &err)) << err;
    EXPECT_EQ(back.st, st);

    // A file opened as WAV never writes past what its header can say; the
    // size is judged before a sample is read.
    WavOut w;
    ASSERT_TRUE(wav_open(&w, d / "small.wav", 48000, true, &err)) << err;
    EXPECT_FALSE(wav_put(&w, st.data(), WAV_MAX_DATA / 8 + 1, &err));
    EXPECT_EQ(err, "writing '" + d / "small.wav" + "' failed: a WAV file holds at most 4 GiB");
}

TEST(Wav, InputSamplesKeptInASaneRange) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> in = {0.5f, -1.5f, 16.0f, 16.5f, -3.4e38f, 3.4e38f, nan, inf, -inf, -16.0f};
    std::vector<float> want = {0.5f, -1.5f, 16.0f, 16.0f, -16.0f, 16.0f, 0.0f, 0.0f, 0.0f, -16.0f};
    // Through a float file, as a session or fx reads it.
    TmpDir d;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open((d / "wild.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, in.data(), (sf_count_t)in.size() / 2);
    sf_close(f);
    Audio au;
    std::string err;
    ASSERT_TRUE(wav_read(d / "wild.wav", &au, &err)) << err;
    EXPECT_EQ(au.st, want);
    EXPECT_EQ(au.clamped, 3);
    EXPECT_EQ(au.nan, 1);
    EXPECT_EQ(au.inf, 2);
    EXPECT_EQ(wav_fixes(au.clamped, au.nan, au.inf),
              "3 samples beyond +-16 clamped, 1 sample not a number read as 0, 2 infinite samples read as 0");
    EXPECT_EQ(wav_fixes(1, 0, 0), "1 sample beyond +-16 clamped");
    EXPECT_EQ(wav_fixes(0, 0, 1), "1 infinite sample read as 0");
    EXPECT_EQ(wav_fixes(0, 0, 0), "");
}

// A loop that sums past full scale: two layers of a 0.8 sine in phase.
const char *LOUD_LOOP =
    "rate 48000\nblock 240\n"
    "0.5 input sine 480 0.8\n0.5 recdub 0\n1.5 recdub 0\n1.5 input silence\n"
    "2.5 input sine 480 0.8\n2.5 recdub 0\n3.5 recdub 0\n3.5 input silence\n4 end\n";

TEST(LoopFiles, FloatByDefaultSampleForSampleAnd16BitCountsTheClipped) {
    TmpDir d;
    RenderOpts o;
    o.loops = d / "l";
    Rendered f = render_text(LOUD_LOOP, o);
    ASSERT_TRUE(f.ok) << f.err;
    const std::vector<float> &loop = f.r.loop[0];
    ASSERT_EQ(loop.size(), 2u * 48000);
    long long over = 0;
    for (float v : loop) over += std::fabs(v) > 1.0f;
    ASSERT_GT(over, 1000) << "the fixture should reach past full scale";

    SF_INFO info{};
    SNDFILE *sf = sf_open(loop_file(o.loops, 0).c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    std::vector<float> back((size_t)info.frames * 2);
    sf_readf_float(sf, back.data(), info.frames);
    sf_close(sf);
    EXPECT_EQ(back, loop);  // exact, including the samples beyond 1
    EXPECT_EQ(count(f.log, "track 0 loop: 48000 frames (1.000 s) written to " + loop_file(o.loops, 0) + "\n"), 1)
        << f.log;

    o.loops_pcm16 = true;
    Rendered p = render_text(LOUD_LOOP, o);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.r.clipped[0], over);
    EXPECT_NE(p.log.find("(16-bit, " + std::to_string(over) + " samples clipped)"), std::string::npos) << p.log;
    info = SF_INFO{};
    sf = sf_open(loop_file(o.loops, 0).c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    sf_close(sf);
    EXPECT_TRUE(leftovers(d.path).empty());
}

TEST(Render, StoppedBeforeTheFirstBlockLeavesTheOldOutput) {
    TmpDir d;
    put_text(d / "out.wav", "old");
    std::atomic<int> stop{2};
    RenderOpts o;
    o.out = d / "out.wav";
    o.loops = d / "l";
    o.stop = &stop;
    Rendered r = render_text("0.5 input sine 300\n0.5 recdub 0\n1 recdub 0\n2 end\n", o);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.r.stopped, 2);
    EXPECT_EQ(r.r.frames, 0);
    EXPECT_FALSE(r.r.wrote);
    EXPECT_EQ(get_text(d / "out.wav"), "old");
    EXPECT_FALSE(fs::exists(loop_file(o.loops, 0)));
    EXPECT_TRUE(leftovers(d.path).empty());
}

// The engine's queue takes 511 events a block, and notes and controllers go
// through the pads, which hand it 256 a block. The host spreads what does not
// fit over the following blocks, in file order, and says so once.
TEST(Render, ActionsBeyondTheQueueFollowInTheNextBlocks) {
    struct Case {
        int loops, ccs;        // at 0.5 s: so many "clear 4", then so many "cc 1"
        const char *recdub_at; // the timeline's time of the recdub that follows them
        long long take;        // its take, closed by a recdub at 2.5 s
    } cases[] = {
        {600, 0, "0.505", 96000 - 240},      // 511, then 89 and the recdub
        {0, 1100, "0.520", 96000 - 4 * 240}, // 256 a block for four blocks, then 76
        {300, 300, "0.505", 96000 - 240},    // 300 and 211, then 89
    };
    for (const Case &c : cases) {
        std::string text = "rate 48000\nblock 240\n0.5 input sine 300 0.5\n";
        for (int i = 0; i < c.loops; i++) text += "0.5 clear 4\n";
        for (int i = 0; i < c.ccs; i++) text += "0.5 cc 1 " + std::to_string(i % 128) + "\n";
        text += "0.5 recdub 0\n2.5 recdub 0\n4 end\n";
        Rendered r = render_text(text);
        ASSERT_TRUE(r.ok) << r.err;
        SCOPED_TRACE(std::to_string(c.loops) + " loop commands, " + std::to_string(c.ccs) + " controllers");
        EXPECT_EQ(count(r.log, "> clear 4\n"), c.loops);
        EXPECT_EQ(count(r.log, "> controller 1 = "), c.ccs);
        EXPECT_EQ(count(r.log, "the rest follow in the next blocks, in order"), 1) << r.log;
        EXPECT_EQ(count(r.log, "    " + std::string(c.recdub_at) + "  > recdub 0\n"), 1) << r.log;
        EXPECT_EQ(count(r.log, "    " + std::string(c.recdub_at) + "  track 0: empty -> recording"), 1);
        EXPECT_EQ(trk(r.r.last, 0, TRK_ST), TST_PLAYING);
        EXPECT_EQ(trk(r.r.last, 0, TRK_LEN), c.take);
    }
}

// Loop commands and the pads' events share the engine's queue: a note that
// would be the 512th event of a block waits for the next one, where the
// engine takes it, instead of being dropped.
TEST(Render, LoopCommandsAndNotesShareTheQueue) {
    TmpDir d;
    std::vector<float> dc(2 * 4800, 0.1f);
    std::string err;
    ASSERT_TRUE(wav_write(d / "dc.wav", dc.data(), 4800, 48000, true, &err)) << err;
    std::string text = "rate 48000\nblock 240\nslot 0 dc.wav loop 1\n";
    for (int i = 0; i < 510; i++) text += "0.5 clear 4\n";
    text += "0.5 note 60\n0.5 note 64\n1 end\n";
    Session s;
    ASSERT_TRUE(session_parse(text, d / "t.tsn", &s, &err)) << err;
    ASSERT_TRUE(session_load_files(&s, &err)) << err;
    RenderOpts o;
    o.every = 0;
    const Rendered out = render_captured(s, o);
    ASSERT_TRUE(out.ok) << out.err;
    const std::string &log = out.log;
    const RenderResult &r = out.r;
    EXPECT_EQ(count(log, "    0.500  > note 60 velocity 100\n"), 1) << log;
    EXPECT_EQ(count(log, "    0.505  > note 64 velocity 100\n"), 1) << log;
    EXPECT_EQ(r.last.st[0], 2.0f);  // both notes became records
}

TEST(Timeline, SaysWhichLoopCommandsTheEngineIgnored) {
    Rendered r = render_text(
        "rate 48000\nblock 240\n"
        "0.2 undo 2\n0.3 stop 1\n0.4 all\n"
        "0.5 input sine 300 0.5\n0.5 recdub 0\n0.6 undo 0\n"
        "2.5 recdub 0\n2.505 recdub 0\n2.505 stop 0\n"    // the take is still finishing
        "3 recdub 0\n3.5 undo 0\n4 recdub 0\n4.005 undo 0\n"  // an overdub still recording, then finishing
        "5 undo 0\n5 say nothing wrong from here\n5.5 clear 0\n"
        // A take undone on an empty looper, another master of another
        // length, and the redo no longer fits.
        "6 recdub 2\n7 recdub 2\n7.5 undo 2\n8 recdub 1\n8.7 recdub 1\n9 redo 2\n10 end\n");
    ASSERT_TRUE(r.ok) << r.err;
    const char *want[] = {
        "    0.200  undo 2 ignored: nothing recorded\n",
        "    0.300  stop 1 ignored: track empty\n",
        "    0.400  all ignored: no track to stop or start\n",
        "    0.600  undo 0 ignored: take still recording\n",
        "    2.505  recdub 0 ignored: take still finishing\n",
        "    3.500  undo 0 ignored: overdub still recording\n",
        "    4.005  undo 0 ignored: overdub still finishing\n",
        "    9.000  redo 2 ignored: the take no longer fits the master loop recorded since\n",
    };
    for (const char *w : want) EXPECT_EQ(count(r.log, w), 1) << w << r.log;
    EXPECT_EQ(count(r.log, "ignored"), (int)(sizeof want / sizeof *want)) << r.log;
    // Only the first loop command of a block is judged: the stop at 2.505
    // came after a recdub in the same block, and passes unremarked.
    EXPECT_EQ(count(r.log, "stop 0 ignored"), 0);
}

// On a long loop the engine finishes an undo or a redo over many blocks and
// steps the version once more when it is done. That second step is the same
// audio finishing: the timeline says nothing of it, while a version step that
// comes with a change of the track (a load) is still told.
TEST(Timeline, AVersionStepAloneIsNotShown) {
    TmpDir d;
    std::vector<float> st(2 * 480000, 0.25f);  // one master loop
    std::string err;
    ASSERT_TRUE(wav_write(d / "l.wav", st.data(), 480000, 48000, true, &err)) << err;
    Session s;
    ASSERT_TRUE(session_parse("rate 48000\nblock 240\n"
                              "0.5 input sine 300 0.5\n0.5 recdub 0\n10.5 recdub 0\n"
                              "11 recdub 0\n21 recdub 0\n21 input silence\n"
                              "22 undo 0\n24 redo 0\n26 load 1 l.wav\n27 end\n",
                              d / "t.tsn", &s, &err))
        << err;
    ASSERT_TRUE(session_load_files(&s, &err)) << err;
    RenderOpts o;
    o.every = 0;
    const Rendered out = render_captured(s, o);
    ASSERT_TRUE(out.ok) << out.err;
    const std::string &log = out.log;
    const RenderResult &r = out.r;
    EXPECT_EQ(count(log, "   22.000  track 0: undone (version 4), redo available\n"), 1) << log;
    EXPECT_EQ(count(log, "   24.000  track 0: redone (version 6), undo available\n"), 1) << log;
    EXPECT_EQ(trk(r.last, 0, TRK_VER), 7);  // the redo's own pass finished too
    EXPECT_EQ(count(log, "track 0: audio changed"), 0) << log;
    EXPECT_EQ(count(log, "   26.000  track 1: loaded from a file (version 1)\n"), 1) << log;
}

TEST(Ignored, RulesOfTheEngineFromTheStatus) {
    // st, fresh, closing, dub, len, undo of track 0; the command; the reason.
    struct Case {
        int st, fresh, closing, dub, len, undo, cmd;
        const char *why;
    } cases[] = {
        {1, 1, 1, 0, 9600, 0, LC_RECDUB, "take still finishing"},
        {2, 1, 1, 0, 9600, 0, LC_RECDUB, "take still finishing"},
        {1, 1, 0, 0, 0, 0, LC_RECDUB, nullptr},
        {1, 1, 1, 0, 9600, 0, LC_STOP, nullptr},  // stops when the take reaches its end
        {2, 1, 1, 0, 9600, 0, LC_STOP, "take still finishing"},
        {0, 0, 0, 0, 9600, 0, LC_STOP, "track empty"},
        {4, 0, 0, 0, 9600, 1, LC_STOP, nullptr},
        {0, 0, 0, 0, 0, 0, LC_UNDO, "nothing recorded"},
        {0, 0, 0, 0, 9600, 0, LC_UNDO, "nothing to undo"},  // cleared
        {0, 0, 0, 0, 9600, 2, LC_UNDO, nullptr},            // a redo
        {3, 0, 0, 1, 9600, 1, LC_UNDO, "overdub still recording"},
        {2, 0, 0, 1, 9600, 0, LC_UNDO, "overdub still finishing"},
        {0, 0, 0, 0, 0, 0, LC_CLEAR, nullptr},
        {0, 0, 0, 0, 0, 0, LC_ALL_TRACKS, "no track to stop or start"},
        {4, 0, 0, 0, 9600, 0, LC_ALL_TRACKS, nullptr},
        {0, 0, 0, 0, 0, 0, LC_CLEARALL, nullptr},
    };
    for (const Case &c : cases) {
        Snap s;
        double *t = &s.ls[20];
        t[TRK_ST] = c.st, t[TRK_FRESH] = c.fresh, t[TRK_CLOSING] = c.closing, t[TRK_DUB] = c.dub;
        t[TRK_LEN] = c.len, t[TRK_UNDO] = c.undo;
        const char *got = loop_ignored(s, c.cmd, 0);
        EXPECT_STREQ(got, c.why) << "command " << c.cmd << " in state " << c.st;
    }
}

// A load acts at once; a loop command after it in the same block meets the
// loaded track, and the timeline judges it so.
TEST(Timeline, CommandsAfterALoadSeeTheLoadedTrack) {
    TmpDir d;
    std::vector<float> st(2 * 48000, 0.25f);
    std::string err;
    ASSERT_TRUE(wav_write(d / "l.wav", st.data(), 48000, 48000, true, &err)) << err;
    Session s;
    ASSERT_TRUE(session_parse("0.5 load 0 l.wav\n0.5 all\n1 load 1 l.wav\n1 undo 1\n2 end\n",
                              d / "t.tsn", &s, &err))
        << err;
    ASSERT_TRUE(session_load_files(&s, &err)) << err;
    RenderOpts o;
    o.every = 0;
    const Rendered out = render_captured(s, o);
    ASSERT_TRUE(out.ok) << out.err;
    const std::string &log = out.log;
    const RenderResult &r = out.r;
    EXPECT_EQ(count(log, "all ignored"), 0) << log;
    EXPECT_EQ(count(log, "    1.000  undo 1 ignored: nothing to undo\n"), 1) << log;
    EXPECT_EQ(trk(r.last, 0, TRK_ST), TST_PLAYING);
}

// Whether an undo command that met a redo was refused, from the track's undo
// entry and version before and after its block.
TEST(Ignored, RedoRefusedJudgedAfterTheBlock) {
    struct Case {
        int undo0, ver0, undo1, ver1;
        bool refused;
    } cases[] = {
        {2, 4, 2, 4, true},   // refused
        {2, 4, 2, 5, true},   // refused while an earlier pass on the track finished
        {2, 4, 1, 5, false},  // redone
        {2, 4, 1, 6, false},  // redone, and the pass of the undo before finished
        {2, 4, 2, 6, false},  // redone and undone again in the same block
        {1, 4, 2, 5, false},  // it was an undo, not a redo
    };
    for (const Case &c : cases) {
        Snap b, a;
        b.ls[20 + TRK_UNDO] = c.undo0, b.ls[20 + TRK_VER] = c.ver0;
        a.ls[20 + TRK_UNDO] = c.undo1, a.ls[20 + TRK_VER] = c.ver1;
        EXPECT_EQ(redo_refused(b, a, 0), c.refused)
            << c.undo0 << "/" << c.ver0 << " -> " << c.undo1 << "/" << c.ver1;
    }
}

TEST(Timeline, SettingsWithoutEffectAreToldOnce) {
    Rendered r = render_text(
        "set LP2_COUNTIN 1\n"
        "0.5 recdub 0\n1.5 recdub 0\n2 clear 0\n2.5 recdub 0\n3.5 recdub 0\n"
        "4 set LP2_BPM 90\n4.5 set LP2_BPM 100\n5 end\n");
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(count(r.log, "    0.500  count-in needs the metronome on\n"), 1) << r.log;
    EXPECT_EQ(count(r.log, "count-in needs"), 1);
    // A one-second loop makes one bar of four beats: 240 bpm, whatever is set.
    EXPECT_EQ(count(r.log, "    4.000  tempo 90 bpm has no effect while a loop exists: the metronome "
                           "follows the master loop at 240.000 bpm\n"), 1) << r.log;
    EXPECT_EQ(count(r.log, "has no effect"), 1);

    // With the metronome on the count-in works, and nothing is said.
    Rendered ok = render_text("tempo 120\nset LP2_MET 1 LP2_COUNTIN 1\n0.5 recdub 0\n3 end\n");
    ASSERT_TRUE(ok.ok) << ok.err;
    EXPECT_EQ(count(ok.log, "count-in"), 0) << ok.log;
    EXPECT_NE(ok.log.find("waiting for its start at 2.500 s, bar 2:2.00"), std::string::npos) << ok.log;
    // A tempo too slow for a bar grid gives no count-in either.
    Rendered slow = render_text("set LP2_MET 1 LP2_COUNTIN 1 LP2_BPM 10\n0.5 recdub 0\n3 end\n");
    EXPECT_EQ(count(slow.log, "count-in needs a tempo of 20 bpm or more"), 1) << slow.log;
}

TEST(Timeline, BarsAndBeatsBesideSecondsWithATempo) {
    struct Case {
        double t, bpm;
        int beats;
        const char *want;
    } cases[] = {
        {0, 120, 4, "1:1.00"},       {2, 120, 4, "2:1.00"},
        {2.25, 120, 4, "2:1.50"},    {7.75, 120, 4, "4:4.50"},
        {4.0 / 3.0, 90, 3, "1:3.00"}, {1.9999999, 90, 3, "2:1.00"},  // not 1:3.99 + rounding
        {0.5, 60, 1, "1:1.50"},      {86400, 400, 32, "18001:1.00"},
    };
    for (const Case &c : cases) EXPECT_EQ(tl_barbeat(c.t, c.bpm, c.beats), c.want) << c.t;

    Rendered r = render_text("tempo 90 3\n2:1 say two\n3:2.5 say three\n4:1 end\n");
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_NE(r.log.find("    2.000  2:1.00    -- two\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("    5.000  3:2.50    -- three\n"), std::string::npos) << r.log;
    // Without a tempo, seconds only.
    Rendered plain = render_text("1 say one\n2 end\n");
    EXPECT_NE(plain.log.find("    1.000  -- one\n"), std::string::npos) << plain.log;
}

TEST(Timeline, MeterFiguresStayShort) {
    struct Case {
        double v;
        const char *want;
    } cases[] = {{0, "0.00"}, {0.5, "0.50"}, {16, "16.00"}, {999.99, "999.99"},
                 {1e6, "1e+06"}, {3.4e38, "3.4e+38"}};
    for (const Case &c : cases) EXPECT_EQ(tl_meter(c.v), c.want);
}

TEST(Session, ByteOrderMarkSkippedControlBytesRefused) {
    Session s;
    std::string err;
    ASSERT_TRUE(session_parse("\xef\xbb\xbfrate 44100\n", "t.tsn", &s, &err)) << err;
    EXPECT_EQ(s.sr, 44100);
    ASSERT_TRUE(session_parse("rate 44100\r\n1 say a\tb\r\n", "t.tsn", &s, &err)) << err;
    struct Case {
        std::string text, msg;
    } cases[] = {
        {std::string("1 say a\0b\n", 10), "t.tsn:1: control byte 0x00 in the line (column 8)"},
        {"rate 48000\n1 say \x1b[2J\n", "t.tsn:2: control byte 0x1b in the line (column 7)"},
        {"1 say a\rb\n", "t.tsn:1: control byte 0x0d in the line (column 8)"},
        {"# a comment \x07\n", "t.tsn:1: control byte 0x07 in the line (column 13)"},
        {"1 say \x7f\n", "t.tsn:1: control byte 0x7f in the line (column 7)"},
        {"\xef\xbb\xbf\xef\xbb\xbfrate 1\n", "t.tsn:1: unknown setting '\xef\xbb\xbfrate'"},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(session_parse(c.text, "t.tsn", &s, &err)) << c.msg;
        EXPECT_EQ(err, c.msg);
    }
}

TEST(Shown, ControlBytesEscapedTextKept) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain 'text' 1.5", "plain 'text' 1.5"},
        {"caf\xc3\xa9 \xe2\x99\xa9", "caf\xc3\xa9 \xe2\x99\xa9"},      // UTF-8 stays
        {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
        {"a\nb\tc", "a\\x0ab\\x09c"},
        {"\x9b" "31m", "\\x9b31m"},                                  // a raw C1 CSI
        {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},                         // the same, UTF-8 encoded
        {"caf\xe9", "caf\\xe9"},                                     // Latin-1
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                         // a UTF-16 surrogate
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const Case &c : cases) EXPECT_EQ(shown(c.in), c.out);
}

// Helpers for tests against the real sound library with virtual devices.
//
// Every test writes its own sound-library configuration (which replaces the
// system one) naming the `null` device and cards of the test plugin, and
// captures the standard error stream to check the device threads' lines.
// Device threads have no stop call, so each such test runs in a process of
// its own and its engines live until that process ends.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alsa/alsa.h"
#include "engine/eng.h"

namespace dev {

inline std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void spit(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

// Lines of `text` that start with `prefix`.
inline std::vector<std::string> lines(const std::string &text, const std::string &prefix = "") {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

inline int count(const std::string &text, const std::string &line) {
    int n = 0;
    for (const std::string &l : lines(text))
        if (l == line) n++;
    return n;
}

// Polls `ok` until it holds or `seconds` pass; generous limits, because the
// sanitizer builds run on a shared machine.
inline bool wait_for(const std::function<bool()> &ok, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ok()) {
        if (std::chrono::steady_clock::now() > end) return ok();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A fresh engine that is never freed: its device threads outlive the test.
inline Eng *engine(int sr, int block) {
    // A plain array, never destroyed, keeps them reachable for the leak checker.
    static Eng *keep[16];
    static int n;
    Eng *g = eng_create(sr, block);
    if (n < 16) keep[n++] = g;
    return g;
}

inline std::vector<float> status(Eng *g) {
    std::vector<float> o(64);
    o.resize((size_t)eng_status(g, o.data(), (int)o.size()));
    return o;
}

// Per-test directory, sound-library configuration and captured stderr.
class Card : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override {
        char tmpl[] = "/tmp/tarvo-alsa-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fflush(stderr);
        saved_err_ = dup(2);
        FILE *f = fopen(path("stderr").c_str(), "w");
        ASSERT_NE(f, nullptr);
        dup2(fileno(f), 2);
        fclose(f);
    }

    void TearDown() override {
        fflush(stderr);
        dup2(saved_err_, 2);
        close(saved_err_);
        // Replayed so that sanitizer reports and the sound library's own
        // messages stay visible in the test log.
        std::string e = err();
        fwrite(e.data(), 1, e.size(), stderr);
        std::string rm = "rm -rf '" + dir + "'";
        if (system(rm.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // Writes the configuration; @PLUGIN@ and @DIR@ are replaced. Call before
    // the process's first device call: the sound library reads it then.
    void config(std::string text) {
        for (auto [key, val] : {std::pair<std::string, std::string>{"@PLUGIN@", TARVO_PACED_PLUGIN},
                                {"@DIR@", dir}}) {
            for (size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), val);
        }
        std::string head = "pcm.null { type null }\npcm_type.paced { lib \"@PLUGIN@\" }\n";
        head.replace(head.find("@PLUGIN@"), 8, TARVO_PACED_PLUGIN);
        spit(path("asound.conf"), head + text);
        setenv("ALSA_CONFIG_PATH", path("asound.conf").c_str(), 1);
    }

    // Everything written to the standard error stream so far.
    std::string err() const { return slurp(path("stderr")); }
    // The plugin's event log of the card that logs to @DIR@/<name>.
    std::string log(const std::string &name) const { return slurp(path(name)); }

private:
    int saved_err_ = -1;
};

}  // namespace dev

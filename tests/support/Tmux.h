#pragma once

// A real terminal for interface tests: one tmux server on its own socket running one
// command in one window, driven with keys and read back cell by cell.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace yvtest {

inline std::wstring from_utf8(const std::string& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        wchar_t w = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k <= extra && i + k < s.size(); ++k) w = (w << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(w);
        i += 1 + extra;
    }
    return out;
}

class TmuxSession {
public:
    // Runs `command` through the shell in a cols x lines window. The window stays open
    // after the command ends, so the tests can read what it left behind.
    TmuxSession(int cols, int lines, const std::string& command)
        : socket_("yv-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++)), cols_(cols) {
        auto r = tmux({"new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(lines), "-s", "main",
                       command + "; sleep 600"});
        started_ = r.exit_code == 0;
    }

    ~TmuxSession() { tmux({"kill-server"}); }
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    bool started() const { return started_; }

    ProcessResult tmux(std::vector<std::string> args) {
        std::vector<std::string> argv{"tmux", "-u", "-L", socket_, "-f", "/dev/null"};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions options;
        options.timeout = std::chrono::seconds(10);
        options.env["LC_ALL"] = "C.UTF-8";
        return run_process(argv, options);
    }

    void keys(const std::string& key) { tmux({"send-keys", "-t", "main", key}); }

    // Rows of the pane, each padded to the pane's width.
    std::vector<std::wstring> rows() {
        std::vector<std::wstring> result;
        std::wstring all = from_utf8(tmux({"capture-pane", "-p", "-t", "main"}).out);
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find(L'\n', start);
            if (end == std::wstring::npos) end = all.size();
            std::wstring row = all.substr(start, end - start);
            if (static_cast<int>(row.size()) < cols_) row.resize(cols_, L' ');
            result.push_back(row);
            start = end + 1;
        }
        return result;
    }

    std::string text() { return tmux({"capture-pane", "-p", "-t", "main"}).out; }
    std::string with_colours() { return tmux({"capture-pane", "-e", "-p", "-t", "main"}).out; }

    std::wstring row(int y) {
        auto all = rows();
        return y < static_cast<int>(all.size()) ? all[y] : std::wstring();
    }

    std::wstring at(int y, int x, int n) {
        std::wstring r = row(y);
        return x + n <= static_cast<int>(r.size()) ? r.substr(x, n) : std::wstring();
    }

    bool shows(const std::wstring& text) {
        for (const auto& r : rows())
            if (r.find(text) != std::wstring::npos) return true;
        return false;
    }

    bool wait_for_text(const std::wstring& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return wait_until([&] { return shows(text); }, timeout);
    }
    bool wait_until_gone(const std::wstring& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return wait_until([&] { return !shows(text); }, timeout);
    }
    bool wait_at(int y, int x, const std::wstring& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return wait_until([&] { return at(y, x, static_cast<int>(text.size())) == text; }, timeout);
    }

    void resize(int cols, int lines) {
        cols_ = cols;
        tmux({"resize-window", "-t", "main", "-x", std::to_string(cols), "-y", std::to_string(lines)});
    }

private:
    static inline std::atomic<int> counter_{0};
    std::string socket_;
    int cols_;
    bool started_ = false;
};

}  // namespace yvtest

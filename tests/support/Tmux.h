#pragma once

// A real terminal for interface tests: one tmux server on its own socket running one
// command in one window, driven with keys and read back cell by cell.

#include <unistd.h>

#include <algorithm>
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

inline std::string to_utf8(const std::wstring& s) {
    std::string out;
    for (wchar_t w : s) {
        const auto c = static_cast<uint32_t>(w);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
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

    // What the screen looks like, cell by cell: each row padded to the pane's width, each
    // cell its character followed by its colours and attributes in braces when they are
    // not the default. Two screens that look the same give the same text, however they
    // were painted (tmux tells written blanks from cleared ones in its captures).
    std::vector<std::wstring> looks() {
        std::vector<std::wstring> result;
        // -N keeps blanks at the ends of rows, which may carry attributes.
        const std::wstring all = from_utf8(tmux({"capture-pane", "-e", "-N", "-p", "-t", "main"}).out);
        std::wstring style;  // the SGR state, as a canonical text; empty for the default
        int fg = -1, bg = -1;
        std::wstring attrs;
        auto restyle = [&] {
            style.clear();
            if (fg >= 0) style += L"f" + std::to_wstring(fg);
            if (bg >= 0) style += L"b" + std::to_wstring(bg);
            style += attrs;
        };
        std::wstring row;
        auto end_row = [&] {
            result.push_back(row);
            row.clear();
        };
        int width = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            const wchar_t c = all[i];
            if (c == L'\n') {
                row.append(std::max(0, cols_ - width), L' ');
                end_row();
                width = 0;
                continue;
            }
            if (c == 0x1b && i + 1 < all.size() && all[i + 1] == L'[') {
                size_t j = i + 2;
                std::vector<int> params{0};
                for (; j < all.size() && all[j] != L'm'; ++j) {
                    if (all[j] == L';') params.push_back(0);
                    else params.back() = params.back() * 10 + (all[j] - L'0');
                }
                for (size_t k = 0; k < params.size(); ++k) {
                    const int p = params[k];
                    if (p == 0) fg = bg = -1, attrs.clear();
                    else if (p == 38 || p == 48) {
                        int value = k + 2 < params.size() && params[k + 1] == 5 ? params[k + 2] : 0;
                        (p == 38 ? fg : bg) = 256 + value;
                        k += params[k + 1] == 5 ? 2 : 4;
                    } else if (p >= 30 && p <= 37) fg = p - 30;
                    else if (p >= 90 && p <= 97) fg = p - 82;
                    else if (p == 39) fg = -1;
                    else if (p >= 40 && p <= 47) bg = p - 40;
                    else if (p >= 100 && p <= 107) bg = p - 92;
                    else if (p == 49) bg = -1;
                    else if (p >= 1 && p <= 9) {
                        if (attrs.find(static_cast<wchar_t>(L'0' + p)) == std::wstring::npos) attrs += static_cast<wchar_t>(L'0' + p);
                    } else if (p >= 21 && p <= 29) {
                        const auto at = attrs.find(static_cast<wchar_t>(L'0' + (p == 22 ? 1 : p - 20)));
                        if (at != std::wstring::npos) attrs.erase(at, 1);
                    }
                }
                restyle();
                i = j;
                continue;
            }
            row += c;
            if (!style.empty()) row += L"{" + style + L"}";
            ++width;
        }
        if (!row.empty() || width) end_row();
        return result;
    }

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

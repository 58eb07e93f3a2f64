/*
 * Keeps per-server secrets in one JSON file. find and keep each read the whole file again through
 * read, so nothing is cached between calls. keep changes this server's object and hands the whole
 * document to write. write builds a temporary file next to the target, syncs it and renames it
 * over the target. Errors travel back as a short phrase in `error`, and find and keep turn it into
 * one warning line. Folders are made with mode 0700 and the file with mode 0600.
 */
#include "SecretStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Logging.h"
#include "PlayerName.h"
#include "Utils.h"

namespace yv {

namespace {

using json = nlohmann::json;

// "a/b/secrets.json" gives "a/b", and a bare "secrets.json" gives ".". "/secrets.json" gives "",
// because the slash sits at 0, and make_folders treats "" as already there.
std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Makes `folder` and the folders above it that are missing, each for the user alone.
bool make_folders(const std::string& folder) {
    // An empty folder comes from a path directly under the root, which always exists.
    if (folder.empty()) return true;
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
    // Only a missing parent (ENOENT) is worth building up from; any other error, such as no
    // permission, ends the attempt here.
    if (errno != ENOENT) return false;
    const auto slash = folder.rfind('/');
    // No slash, or only the root's slash, leaves no parent to make, so the folder cannot be made.
    if (slash == std::string::npos || slash == 0) return false;
    if (!make_folders(folder.substr(0, slash))) return false;
    // Second try once the parents exist. EEXIST also covers another process making the same folder
    // in between.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// Does no I/O; the file is opened at each find or keep.
SecretStore::SecretStore(std::string path, std::string server) : path(std::move(path)), server(std::move(server)) {}

// A relative or empty XDG_STATE_HOME is skipped in favour of HOME. For example, XDG_STATE_HOME=/s
// gives "/s/yarv/secrets.json".
std::optional<std::string> SecretStore::default_path() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/yarv/secrets.json";
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return std::string(home) + "/.local/state/yarv/secrets.json";
    return std::nullopt;
}

std::optional<json> SecretStore::read(std::string& error) const {
    // With O_NOFOLLOW, a symbolic link at the path makes the open fail, and that is reported
    // instead of being followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // A file that is not there yet reads as an empty object, so the first keep creates it.
        if (errno == ENOENT) return json::object();
        error = system_error("cannot be opened");
        return std::nullopt;
    }
    // The checks run on the open descriptor, so the type and size checked belong to the very file
    // that is read.
    struct stat info {};
    std::string text;
    // Only the first failing check sets `error`. The descriptor is then closed on every branch by
    // the single close below.
    if (::fstat(fd, &info) != 0)
        error = system_error("cannot be read");
    else if (!S_ISREG(info.st_mode))
        error = "is not a file";
    else if (static_cast<std::size_t>(info.st_size) > MAX_FILE_BYTES)
        error = "is larger than " + std::to_string(MAX_FILE_BYTES >> 20) + " MiB";
    else if (!utils::read_all(fd, text))
        error = system_error("cannot be read");
    ::close(fd);
    // Success is judged by `error` being empty, so callers must pass it in empty, as find and keep
    // do.
    if (!error.empty()) return std::nullopt;
    // With exceptions off, bad JSON parses to a discarded value. That value is not an object, so
    // it fails the next check.
    json all = json::parse(text, nullptr, false);
    if (!all.is_object()) {
        error = "is not a JSON object";
        return std::nullopt;
    }
    return all;
}

bool SecretStore::write(const json& all, std::string& error) const {
    if (!make_folders(folder_of(path))) {
        error = system_error("cannot make its folder");
        return false;
    }
    // The process id keeps two processes from sharing one temporary file. Being in the same folder
    // keeps the rename on one file system, so the target is swapped in one step.
    const std::string temp = path + "." + std::to_string(::getpid()) + ".tmp";
    // O_TRUNC empties a temporary file left behind by an earlier run that had the same process id.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = system_error("cannot be written");
        return false;
    }
    // A file left by an older version may have a wider mode; the new one never has.
    bool ok = ::fchmod(fd, 0600) == 0 && utils::write_all(fd, all.dump(1, ' ', false, json::error_handler_t::replace) + "\n") && ::fsync(fd) == 0;
    // `ok` turns false at the first of fchmod, write or fsync to fail, and errno still holds that
    // call's cause. The replace handler turns invalid UTF-8 into replacement characters instead of
    // throwing.
    if (!ok) error = system_error("cannot be written");
    // close can report a write that failed late. Its message is used only when nothing failed
    // earlier, so the first cause is kept.
    if (::close(fd) != 0 && ok) {
        error = system_error("cannot be written");
        ok = false;
    }
    // The rename is the only step that touches `path`; until it happens the old file stays whole.
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = system_error("cannot be replaced");
        ok = false;
    }
    // On any failure the temporary file is removed and the old file is left in place.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// An exact spelling wins. Otherwise the first kept name with the same name_key is used, in the
// object's key order.
std::string SecretStore::find(const std::string& name) const {
    std::string error;
    const auto all = read(error);
    if (!all) {
        BOOST_LOG_TRIVIAL(warning) << "[Client] The secrets file '" << path << "' " << error
                                   << "; joining without a secret";
        return "";
    }
    const auto names = all->find(server);
    // A server entry that is missing, or is not an object, holds no secrets.
    if (names == all->end() || !names->is_object()) return "";
    if (const auto exact = names->find(name); exact != names->end() && exact->is_string()) return *exact;
    const std::string key = name_key(name);
    for (const auto& [kept, secret] : names->items())
        if (secret.is_string() && name_key(kept) == key) return secret;
    return "";
}

// A read failure skips the write, so a file that cannot be parsed is never overwritten.
bool SecretStore::keep(const std::string& name, const std::string& secret) {
    std::string error;
    auto all = read(error);
    if (all) {
        // A server entry that is not an object is replaced by an empty one, dropping its old
        // value. Other servers' entries stay as they were.
        json& names = (*all)[server];
        if (!names.is_object()) names = json::object();
        // Only this exact spelling is replaced. A kept name that differs but shares its name_key
        // stays, and find still prefers the exact one.
        names[name] = secret;
        if (write(*all, error)) return true;
    }
    // `error` holds the phrase from read or from write, whichever failed.
    BOOST_LOG_TRIVIAL(warning) << "[Client] The secrets file '" << path << "' " << error << "; the secret of \""
                               << name << "\" on " << server << " is not kept";
    return false;
}

}  // namespace yv

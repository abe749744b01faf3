// ZIP packages: parts read whole or in pieces, and the package rewritten beside itself and renamed into place.
#include "runner/workbook/package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "runner/workbook/child_process.hpp"
#include "runner/workbook/errors.hpp"
#include "runner/workbook/file_copy.hpp"
#include "runner/workbook/temp_files.hpp"
#include "runner/workbook/workbook_file.hpp"

namespace fs = std::filesystem;

namespace runner::workbook {
namespace {

[[noreturn]] void throw_errno(const std::string& file) { throw os_error(errno, file); }

fs::path dir_of(const fs::path& p) { return p.parent_path().empty() ? fs::path(".") : p.parent_path(); }

// Replaced parts are rewritten whole on every edit: the fastest deflate level keeps a large sheet's
// rewrite from being dominated by compression, at a few percent in size.
constexpr zip_uint32_t deflate_level = 1;

std::string zip_message(zip_error_t* err) { return zip_error_strerror(err); }

// Discards an archive opened for writing unless it was closed.
struct WriteArchive {
    zip_t* za;
    ~WriteArchive() {
        if (za) zip_discard(za);
    }
};

}  // namespace

Package::Package(const fs::path& path, std::string shown_as)
    : shown_as_(shown_as.empty() ? path.string() : std::move(shown_as)) {
    int code = 0;
    za_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!za_) {
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        std::string msg = "File is not a zip file: " + shown_as_ + " (" + zip_message(&err) + ")";
        zip_error_fini(&err);
        throw std::runtime_error(msg);
    }
    zip_int64_t n = zip_get_num_entries(za_, 0);
    names_.reserve(static_cast<std::size_t>(n));
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(za_, static_cast<zip_uint64_t>(i), 0);
        names_.emplace_back(name ? name : "");
    }
}

Package::~Package() {
    if (za_) zip_discard(za_);
}

bool Package::has(std::string_view name) const {
    for (const auto& n : names_)
        if (n == name) return true;
    return false;
}

std::string Package::read(std::string_view name, std::uint64_t limit) const {
    std::string out;
    // The size the entry claims, as a hint only (a damaged or hostile entry may claim anything).
    for (std::size_t i = names_.size(); i-- > 0;)
        if (names_[i] == name) {
            zip_stat_t st;
            if (zip_stat_index(za_, i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
                out.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(st.size, std::min<std::uint64_t>(limit, 1u << 28))));
            break;
        }
    stream(name, [&](const char* p, std::size_t n) {
        // Counted as inflated, before the bytes are kept.
        if (n > limit - out.size()) throw too_large(name, limit);
        // Grown by hand so that the buffer never outgrows the limit.
        if (out.size() + n > out.capacity())
            out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::max(2 * out.capacity(), out.size() + n))));
        out.append(p, n);
        return true;
    });
    return out;
}

std::runtime_error Package::too_large(std::string_view name, std::uint64_t limit) const {
    std::string amount = limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " bytes";
    return std::runtime_error("Refusing part " + std::string(name) + " of " + shown_as_ +
                              ": it inflates to more than " + amount);
}

void Package::stream(std::string_view name, const std::function<bool(const char*, std::size_t)>& sink) const {
    // Repeated names: the host's reader gives the last one, libzip's lookup the first.
    std::size_t index = names_.size();
    for (std::size_t i = names_.size(); i-- > 0;)
        if (names_[i] == name) {
            index = i;
            break;
        }
    if (index == names_.size())
        throw std::runtime_error("There is no item named '" + std::string(name) + "' in the archive " +
                                 shown_as_);
    zip_file_t* f = zip_fopen_index(za_, index, 0);
    if (!f) throw std::runtime_error("Cannot read " + std::string(name) + ": " + zip_strerror(za_));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> owner(f, zip_fclose);
    std::string buf(1 << 18, '\0');
    zip_int64_t n;
    // Checksum errors only surface at the end of the data: always read to its end.
    while ((n = zip_fread(f, buf.data(), buf.size())) > 0) {
        if (!sink(buf.data(), static_cast<std::size_t>(n))) return;
        stop_if_ending();
    }
    if (n < 0)
        throw std::runtime_error("Cannot read " + std::string(name) + ": " + zip_error_strerror(zip_file_get_error(f)));
}

namespace {

// Serves a deflated part's compressed bytes to libzip, with the stat that tells it not to compress them again.
struct RawSource {
    DeflatedPart part;
    std::uint64_t pos = 0;
    zip_error_t error;
};

zip_int64_t raw_source(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<RawSource*>(state);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            s->pos = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            std::uint64_t left = s->part.compressed_size - s->pos;
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, left));
            if (want == 0) return 0;
            ssize_t got = ::pread(::fileno(s->part.data), data, want, static_cast<off_t>(s->pos));
            if (got <= 0) {
                zip_error_set(&s->error, ZIP_ER_READ, got < 0 ? errno : EIO);
                return -1;
            }
            s->pos += static_cast<std::uint64_t>(got);
            return got;
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = s->part.size;
            st->comp_size = s->part.compressed_size;
            st->comp_method = ZIP_CM_DEFLATE;
            st->crc = s->part.crc;
            st->encryption_method = ZIP_EM_NONE;
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                        ZIP_STAT_ENCRYPTION_METHOD;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, len);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&s->error);
            delete s;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

void rewrite_zip(const fs::path& zip_path, const Replacements& replacements,
                 const std::set<std::string>& removals, std::string_view temp_suffix,
                 const std::vector<DeflatedPart>& deflated, const std::string& shown_as) {
    const std::string shown = shown_as.empty() ? zip_path.string() : shown_as;
    struct stat st;
    if (::stat(zip_path.c_str(), &st) != 0) throw_errno(shown);
    SiblingFile tmp(dir_of(zip_path), zip_path.filename().string(), temp_suffix, 0600, shown);
    {
        // Start from a byte copy: libzip then copies every unchanged entry as it stands.
        UniqueFd in(::open(zip_path.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0) throw_errno(shown);
        copy_data(in.get(), shown, tmp.fd(), shown);
    }
    tmp.close();

    int code = 0;
    WriteArchive out{zip_open(tmp.path().c_str(), 0, &code)};
    if (!out.za) {
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        std::string msg = "File is not a zip file: " + shown + " (" + zip_message(&err) + ")";
        zip_error_fini(&err);
        throw std::runtime_error(msg);
    }
    auto fail = [&](const std::string& what) {
        // A write that the system refused (a full disk above all) is that system error on the package.
        zip_error_t* err = zip_get_error(out.za);
        if (zip_error_system_type(err) == ZIP_ET_SYS && zip_error_code_system(err) != 0)
            throw os_error(zip_error_code_system(err), shown);
        throw std::runtime_error("Cannot rewrite " + shown + ": " + what + ": " +
                                 zip_strerror(out.za));
    };
    time_t now = std::time(nullptr);
    // libzip drops the level of an entry whose method is set to the one it already had, and its default
    // level made large sheets slow to write: a deflated entry that is replaced asks for ZIP_CM_DEFAULT
    // (deflate), every other new content for ZIP_CM_DEFLATE.
    auto set_new_info = [&](zip_uint64_t i, const std::string& name) {
        zip_stat_t st_orig;
        zip_stat_init(&st_orig);
        bool was_deflated = zip_stat_index(out.za, i, ZIP_FL_UNCHANGED, &st_orig) == 0 &&
                            (st_orig.valid & ZIP_STAT_COMP_METHOD) && st_orig.comp_method == ZIP_CM_DEFLATE;
        if (zip_set_file_compression(out.za, i, was_deflated ? ZIP_CM_DEFAULT : ZIP_CM_DEFLATE, deflate_level) != 0 ||
            zip_file_set_mtime(out.za, i, now, 0) != 0)
            fail(name);
    };
    auto raw_source_of = [&](const DeflatedPart& part) {
        auto* state = new RawSource{part, 0, {}};
        zip_error_init(&state->error);
        zip_source_t* src = zip_source_function(out.za, raw_source, state);
        if (!src) {
            zip_error_fini(&state->error);
            delete state;
            fail(part.name);
        }
        return src;
    };
    // The compressed bytes go in unchanged: the method is left to the source's own (deflate).
    auto set_raw_info = [&](zip_uint64_t i, const std::string& name) {
        if (zip_set_file_compression(out.za, i, ZIP_CM_DEFAULT, 0) != 0 || zip_file_set_mtime(out.za, i, now, 0) != 0)
            fail(name);
    };
    std::vector<bool> written(replacements.size(), false), raw_written(deflated.size(), false);
    zip_int64_t n = zip_get_num_entries(out.za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        auto idx = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(out.za, idx, 0);
        std::string name = raw ? raw : "";
        if (removals.count(name)) {
            if (zip_delete(out.za, idx) != 0) fail(name);
            continue;
        }
        bool done = false;
        for (std::size_t r = 0; r < deflated.size() && !done; ++r) {
            if (deflated[r].name != name) continue;
            zip_source_t* src = raw_source_of(deflated[r]);
            if (zip_file_replace(out.za, idx, src, 0) != 0) {
                zip_source_free(src);
                fail(name);
            }
            set_raw_info(idx, name);
            raw_written[r] = done = true;
        }
        if (done) continue;
        for (std::size_t r = 0; r < replacements.size(); ++r) {
            if (replacements[r].first != name) continue;
            const std::string& data = replacements[r].second;
            zip_source_t* src = zip_source_buffer(out.za, data.data(), data.size(), 0);
            if (!src) fail(name);
            if (zip_file_replace(out.za, idx, src, 0) != 0) {
                zip_source_free(src);
                fail(name);
            }
            set_new_info(idx, name);
            written[r] = true;
            break;
        }
    }
    for (std::size_t r = 0; r < replacements.size(); ++r) {
        const auto& [name, data] = replacements[r];
        if (written[r] || removals.count(name)) continue;
        zip_source_t* src = zip_source_buffer(out.za, data.data(), data.size(), 0);
        if (!src) fail(name);
        zip_int64_t idx = zip_file_add(out.za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            zip_source_free(src);
            fail(name);
        }
        set_new_info(static_cast<zip_uint64_t>(idx), name);
    }
    for (std::size_t r = 0; r < deflated.size(); ++r) {
        const auto& part = deflated[r];
        if (raw_written[r] || removals.count(part.name)) continue;
        zip_source_t* src = raw_source_of(part);
        zip_int64_t idx = zip_file_add(out.za, part.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            zip_source_free(src);
            fail(part.name);
        }
        set_raw_info(static_cast<zip_uint64_t>(idx), part.name);
    }
    if (zip_close(out.za) != 0) fail("close");
    out.za = nullptr;
    {
        // libzip's close renamed a file of its own onto the sibling: that is the one that takes the package's place.
        UniqueFd made(::open(tmp.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (made.get() < 0) throw_errno(shown);
        keep_protection(made.get(), st, zip_path, shown);
    }
    tmp.commit(zip_path);
}

}  // namespace runner::workbook

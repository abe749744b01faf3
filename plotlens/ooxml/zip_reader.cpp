#include "plotlens/ooxml/zip_reader.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace plotlens::ooxml {

namespace {

// Code page 437, upper half; the lower half is ASCII, control characters included.
constexpr char16_t CP437_HIGH[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7,
    0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec, 0x00c4, 0x00c5,
    0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,
    0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192,
    0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba,
    0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510,
    0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b,
    0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4,
    0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229,
    0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248,
    0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0

};

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// Strict UTF-8 as the host's codec decides it: no overlong forms, no surrogates, nothing past
// U+10FFFF.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        unsigned char lo = 0x80, hi = 0xbf;
        if (b >= 0xc2 && b <= 0xdf) n = 1;
        else if (b == 0xe0) n = 2, lo = 0xa0;
        else if (b == 0xed) n = 2, hi = 0x9f;
        else if (b >= 0xe1 && b <= 0xef) n = 2;
        else if (b == 0xf0) n = 3, lo = 0x90;
        else if (b >= 0xf1 && b <= 0xf3) n = 3;
        else if (b == 0xf4) n = 3, hi = 0x8f;
        else return false;
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xbf)) return false;
        }
        i += n + 1;
    }
    return true;
}

struct ZipFileOwner {
    zip_file_t* f;
    ~ZipFileOwner() {
        if (f) zip_fclose(f);
    }
};

std::string error_of(int code) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return text;
}

}  // namespace

std::string decode_entry_name(std::string_view raw, bool utf8_flag) {
    raw = raw.substr(0, raw.find('\0'));
    if (utf8_flag) {
        if (!valid_utf8(raw)) throw ZipError("entry name flagged UTF-8 is not UTF-8");
        return std::string(raw);
    }
    std::string out;
    out.reserve(raw.size());
    for (char ch : raw) {
        auto b = static_cast<unsigned char>(ch);
        append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{CP437_HIGH[b - 0x80]});
    }
    return out;
}

ZipReader::ZipReader(const std::string& path) {
    int code = 0;
    za_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!za_) throw ZipError(error_of(code));
    list_names();
}

ZipReader::ZipReader(int fd) {
    int code = 0;
    za_ = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (!za_) {
        ::close(fd);
        throw ZipError(error_of(code));
    }
    list_names();
}

void ZipReader::list_names() {
    zip_int64_t n = zip_get_num_entries(za_, 0);
    try {
        for (zip_int64_t i = 0; i < n; ++i) {
            auto idx = static_cast<zip_uint64_t>(i);
            const char* raw = zip_get_name(za_, idx, ZIP_FL_ENC_RAW);
            if (!raw) throw ZipError(zip_error_strerror(zip_get_error(za_)));
            std::string_view rv(raw);
            bool ascii = true;
            for (char ch : rv) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
            bool flagged = false;
            if (!ascii) {
                // The strict reading converts code page 437 unless the entry is flagged UTF-8,
                // and every converted byte above 0x7f grows, so equal texts mean the flag.
                const char* strict = zip_get_name(za_, idx, ZIP_FL_ENC_STRICT);
                flagged = strict && std::strcmp(strict, raw) == 0;
            }
            std::string name = decode_entry_name(rv, flagged);
            index_[name] = idx;  // the host reads the last entry of a repeated name
            names_.push_back(std::move(name));
        }
    } catch (...) {
        zip_discard(za_);
        throw;
    }
}

ZipReader::~ZipReader() {
    if (za_) zip_discard(za_);
}

std::string ZipReader::read(std::string_view name, size_t limit) const {
    auto it = index_.find(std::string(name));
    auto where = [&] { return " for file '" + std::string(name) + "'"; };
    if (it == index_.end()) throw ZipError("There is no item named '" + std::string(name) + "' in the archive");
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_, it->second, 0, &st) != 0)
        throw ZipError(zip_error_strerror(zip_get_error(za_)) + where());
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limit)
        throw ZipError("inflated size exceeds " + std::to_string(limit) + " bytes" + where());
    ZipFileOwner f{zip_fopen_index(za_, it->second, 0)};
    if (!f.f) throw ZipError(zip_error_strerror(zip_get_error(za_)) + where());
    // Read to the end: the CRC is compared only there. A stated size can lie, so the limit is
    // enforced on what comes out too. Sized exactly for an honest entry: more memory than that
    // costs page faults on every part.
    std::string out(st.valid & ZIP_STAT_SIZE ? static_cast<size_t>(st.size) : 0, '\0');
    size_t used = 0;
    char probe[4096];
    while (true) {
        bool room = used < out.size();
        char* into = room ? out.data() + used : probe;
        size_t want = room ? out.size() - used : sizeof probe;
        zip_int64_t got = zip_fread(f.f, into, want);
        if (got < 0) throw ZipError(zip_file_strerror(f.f) + where());
        if (got == 0) break;
        auto n = static_cast<size_t>(got);
        if (used + n > limit)
            throw ZipError("inflated size exceeds " + std::to_string(limit) + " bytes" + where());
        if (!room) {
            out.resize(std::min(std::max(out.size() * 2, used + n), limit));
            std::memcpy(out.data() + used, probe, n);
        }
        used += n;
    }
    out.resize(used);
    return out;
}

std::string_view part_folder(std::string_view part) {
    auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : part.substr(0, slash);
}

std::string rels_part_name(std::string_view part) {
    auto folder = part_folder(part);
    auto base = part.substr(folder.empty() ? 0 : folder.size() + 1);
    return (folder.empty() ? std::string() : std::string(folder) + "/") + "_rels/" + std::string(base) +
           ".rels";
}

std::string resolve_target(std::string_view folder, std::string_view target) {
    std::string joined = !target.empty() && target.front() == '/'
                             ? std::string(target)
                             : std::string(folder) + "/" + std::string(target);
    // Normalised as text: repeated "/" and "." pieces go, ".." pieces stay, a leading "/" stays.
    std::vector<std::string_view> pieces;
    if (joined.front() == '/') pieces.emplace_back();
    std::string_view rest(joined);
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto piece = rest.substr(0, slash);
        if (!piece.empty() && piece != ".") pieces.push_back(piece);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // Only a ".." with pieces on both sides ("/../" in the text) starts the walk, and the walk
    // then consumes every "..", each taking the piece before it when there is one.
    bool inner = false;
    for (size_t i = 1; i + 1 < pieces.size(); ++i) inner = inner || pieces[i] == "..";
    if (inner) {
        std::vector<std::string_view> kept;
        for (auto piece : pieces) {
            if (piece != "..") kept.push_back(piece);
            else if (!kept.empty()) kept.pop_back();
        }
        pieces = std::move(kept);
    }
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += '/';
        out += pieces[i];
    }
    // A part name has no leading "/": a rooted target names the part from the package root.
    size_t lead = out.find_first_not_of('/');
    return lead == std::string::npos ? std::string() : out.substr(lead);
}

}  // namespace plotlens::ooxml

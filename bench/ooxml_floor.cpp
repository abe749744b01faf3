// The floor for reading a package's charts: open the archive, inflate every chart and drawing part
// with libzip and parse it with expat (namespaces on, empty handlers). Each line read on stdin runs
// one pass and answers with its seconds and the number of parts read, so a caller can pair it.
#include <expat.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ParserFree {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

void XMLCALL on_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL on_end(void*, const XML_Char*) {}
void XMLCALL on_text(void*, const XML_Char*, int) {}

bool wanted(std::string_view n) {
    auto ends = [&](std::string_view s) { return n.size() >= s.size() && n.substr(n.size() - s.size()) == s; };
    return (n.starts_with("xl/charts/chart") && ends(".xml")) ||
           (n.starts_with("xl/drawings/") && (ends(".xml") || ends(".rels")));
}

// One pass; returns the number of parts read, or -1 on a failure.
long run(const char* path) {
    int err = 0;
    std::unique_ptr<zip_t, ZipCloser> z(zip_open(path, ZIP_RDONLY, &err));
    if (!z) return -1;
    long parts = 0;
    std::vector<char> buf;
    zip_int64_t n = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(z.get(), i, 0);
        if (!name || !wanted(name)) continue;
        zip_stat_t st;
        if (zip_stat_index(z.get(), i, 0, &st) != 0) return -1;
        std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(z.get(), i, 0));
        if (!f) return -1;
        buf.resize(st.size);
        zip_int64_t got = 0;
        while (got < static_cast<zip_int64_t>(st.size)) {
            zip_int64_t r = zip_fread(f.get(), buf.data() + got, st.size - got);
            if (r <= 0) return -1;
            got += r;
        }
        std::unique_ptr<XML_ParserStruct, ParserFree> p(XML_ParserCreateNS(nullptr, '\x01'));
        XML_SetElementHandler(p.get(), on_start, on_end);
        XML_SetCharacterDataHandler(p.get(), on_text);
        if (XML_Parse(p.get(), buf.data(), static_cast<int>(got), 1) != XML_STATUS_OK) return -1;
        ++parts;
    }
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s package   (one pass per line on stdin)\n", argv[0]);
        return 2;
    }
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        auto t0 = std::chrono::steady_clock::now();
        long parts = run(argv[1]);
        auto t1 = std::chrono::steady_clock::now();
        if (parts < 0) return 1;
        std::printf("%.6f %ld\n", std::chrono::duration<double>(t1 - t0).count(), parts);
        std::fflush(stdout);
    }
    return 0;
}

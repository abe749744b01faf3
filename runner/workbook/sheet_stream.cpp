// Splicing edits into a worksheet part as it streams: only the edited rows are held, the rest is copied.
#include "runner/workbook/sheet_stream.hpp"

#include <expat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runner/workbook/a1_refs.hpp"
#include "runner/workbook/errors.hpp"
#include "runner/workbook/part_xml.hpp"
#include "runner/workbook/sheet_editor.hpp"
#include "runner/workbook/temp_files.hpp"

namespace runner::workbook {
namespace {

// Raw deflate (the ZIP entry form) of everything written, with its CRC-32 and sizes, into a file.
class Deflater {
public:
    explicit Deflater(std::FILE* out) : out_(out) {
        // The level of every other replaced part: a large sheet is not dominated by compression.
        if (deflateInit2(&zs_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("zlib: cannot start deflate");
        buf_.resize(1 << 18);
    }
    ~Deflater() { deflateEnd(&zs_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void write(const char* p, std::size_t n) {
        size_ += n;
        while (n > 0) {
            auto piece = static_cast<uInt>(std::min<std::size_t>(n, 1u << 20));
            crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(p), piece);
            zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
            zs_.avail_in = piece;
            pump(Z_NO_FLUSH);
            p += piece;
            n -= piece;
        }
    }
    void finish() { pump(Z_FINISH); }
    std::uint64_t size() const { return size_; }
    std::uint64_t compressed_size() const { return compressed_; }
    std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }

private:
    void pump(int flush) {
        for (;;) {
            zs_.next_out = reinterpret_cast<Bytef*>(buf_.data());
            zs_.avail_out = static_cast<uInt>(buf_.size());
            int rc = deflate(&zs_, flush);
            if (rc == Z_STREAM_ERROR) throw std::runtime_error("zlib: deflate failed");
            std::size_t have = buf_.size() - zs_.avail_out;
            if (have && std::fwrite(buf_.data(), 1, have, out_) != have) throw os_error(errno, "temporary file");
            compressed_ += have;
            if (flush == Z_FINISH ? rc == Z_STREAM_END : zs_.avail_in == 0 && zs_.avail_out != 0) return;
        }
    }

    std::FILE* out_;
    z_stream zs_{};
    std::string buf_;
    uLong crc_ = crc32(0, nullptr, 0);
    std::uint64_t size_ = 0, compressed_ = 0;
};

// A Deflater on a thread of its own, fed in blocks, so that compressing the output overlaps with reading
// and scanning the input. At most a few blocks wait at any time.
class BackgroundDeflater {
public:
    explicit BackgroundDeflater(std::FILE* out) : deflater_(out) {
        block_.reserve(block_size);
        worker_ = std::thread([this] { work(); });
    }
    ~BackgroundDeflater() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
        }
        ready_.notify_all();
        if (worker_.joinable()) worker_.join();
    }
    BackgroundDeflater(const BackgroundDeflater&) = delete;
    BackgroundDeflater& operator=(const BackgroundDeflater&) = delete;

    void write(const char* p, std::size_t n) {
        while (n > 0) {
            std::size_t take = std::min(n, block_size - block_.size());
            block_.append(p, take);
            p += take;
            n -= take;
            if (block_.size() == block_size) hand_over();
        }
    }
    // Compresses what is left and waits for the worker; its error, if any, is raised here.
    void finish() {
        hand_over();
        std::unique_lock<std::mutex> lock(mu_);
        done_ = true;
        ready_.notify_all();
        idle_.wait(lock, [&] { return finished_; });
        if (error_) std::rethrow_exception(error_);
    }
    const Deflater& result() const { return deflater_; }

private:
    static constexpr std::size_t block_size = 1 << 20, max_waiting = 4;

    void hand_over() {
        if (block_.empty()) return;
        std::unique_lock<std::mutex> lock(mu_);
        idle_.wait(lock, [&] { return queue_.size() < max_waiting || finished_; });
        if (finished_) {
            block_.clear();  // the worker failed: the rest goes nowhere, and finish() reports it
            return;
        }
        queue_.push_back(std::move(block_));
        ready_.notify_all();
        block_ = std::string();
        block_.reserve(block_size);
    }

    void work() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            ready_.wait(lock, [&] { return !queue_.empty() || done_ || stop_; });
            if (stop_) break;  // abandoned: nothing will read the result
            if (queue_.empty()) {
                try {
                    deflater_.finish();
                } catch (...) {
                    error_ = std::current_exception();
                }
                break;
            }
            std::string block = std::move(queue_.front());
            queue_.pop_front();
            idle_.notify_all();
            lock.unlock();
            try {
                deflater_.write(block.data(), block.size());
            } catch (...) {
                lock.lock();
                error_ = std::current_exception();
                break;
            }
            lock.lock();
        }
        finished_ = true;
        queue_.clear();
        idle_.notify_all();
    }

    Deflater deflater_;
    std::string block_;
    std::mutex mu_;
    std::condition_variable ready_, idle_;
    std::deque<std::string> queue_;
    bool done_ = false, stop_ = false, finished_ = false;
    std::exception_ptr error_;
    std::thread worker_;
};

std::string_view prefix_of(std::string_view qname) {
    auto colon = qname.find(':');
    return colon == qname.npos ? std::string_view{} : qname.substr(0, colon);
}

std::string_view local_of(std::string_view qname) {
    auto colon = qname.find(':');
    return colon == qname.npos ? qname : qname.substr(colon + 1);
}

bool is_declaration(std::string_view attr) { return attr == "xmlns" || attr.starts_with("xmlns:"); }

bool has_declaration(const XML_Char** atts) {
    for (auto a = atts; *a; a += 2)
        if (is_declaration(*a)) return true;
    return false;
}

bool xml_blank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

const char* attribute(const XML_Char** atts, std::string_view name) {
    for (auto a = atts; *a; a += 2)
        if (name == a[0]) return a[1];
    return nullptr;
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the value of the attribute name lies in a start tag as it stands in the part (well-formed, as
// the parser has read it): its offset and length; nullopt when the tag lacks it.
std::optional<std::pair<std::size_t, std::size_t>> value_in_tag(std::string_view tag, std::string_view name) {
    std::size_t i = 1, n = tag.size();
    while (i < n && !xml_space(tag[i]) && tag[i] != '>' && tag[i] != '/') ++i;
    for (;;) {
        while (i < n && xml_space(tag[i])) ++i;
        if (i >= n || tag[i] == '>' || tag[i] == '/') return std::nullopt;
        std::size_t name_at = i;
        while (i < n && tag[i] != '=' && !xml_space(tag[i])) ++i;
        std::string_view attr = tag.substr(name_at, i - name_at);
        while (i < n && tag[i] != '\'' && tag[i] != '"') ++i;
        if (i >= n) return std::nullopt;
        char quote = tag[i++];
        std::size_t value_at = i;
        i = tag.find(quote, i);
        if (i == tag.npos) return std::nullopt;
        if (attr == name) return std::make_pair(value_at, i - value_at);
        ++i;
    }
}

bool multi_cell(const RangeRef& a) { return a.end_row > a.start_row || a.end_col > a.start_col; }

// One pass over the inflated part: expat tracks where sheetData and its rows lie, the bytes before the
// edited rows go to the deflater as soon as they are passed (text too, in whatever pieces expat reports
// it), the edited rows are held, edited and written, and the rest follows unchanged. Long runs of blanks
// between the edited rows are not held but moved to a spill file and copied back as they stand, so that
// what is held grows with the edited rows, never with the blanks around them; past max_part_size held,
// the part is refused.
// Formulas reach past the edited rows: an array formula or a data table anchored above them may cover some
// of their cells, and a shared formula whose anchor the edit overwrites moves to its group's first remaining
// cell, which may lie below them. So before the edited rows only the ranges of those and the open shared
// groups that reach that far are kept, and after them an anchor still to be placed is carried down until its
// group's next cell (whose f element alone is rewritten) or the end of the group's range.
class Splicer {
public:
    Splicer(std::int64_t lo, std::int64_t hi, const std::function<void(SheetEditor&)>& edit, BackgroundDeflater& out)
        : lo_(lo), hi_(hi), edit_(edit), out_(out) {
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &Splicer::on_start, &Splicer::on_end);
        XML_SetCharacterDataHandler(parser_, &Splicer::on_text);
        XML_SetStartCdataSectionHandler(parser_, &Splicer::on_cdata);
        // Blanks before and after the root reach only the default handler (Expand: entities stay expanded).
        XML_SetDefaultHandlerExpand(parser_, &Splicer::on_other);
        XML_SetCommentHandler(parser_, &Splicer::on_comment);
        XML_SetProcessingInstructionHandler(parser_, &Splicer::on_pi);
        XML_SetStartDoctypeDeclHandler(parser_, &Splicer::on_doctype);
        XML_SetXmlDeclHandler(parser_, &Splicer::on_decl);
    }

    // False once the splice is given up (the rest of the part need not be read).
    bool feed(const char* p, std::size_t n, bool final) {
        if (given_up_) return false;
        if (fed_ == 0 && n > 0 && !utf8_part_start(p, n)) return give_up();
        held_.append(p, n);
        fed_ += n;
        // The parser stops once the edited rows are complete, so that the rows after them are read knowing
        // what the edit left to place.
        XML_Status status = XML_Parse(parser_, p, static_cast<int>(n), final);
        for (;;) {
            if (status == XML_STATUS_ERROR || given_up_) return give_up();
            if (!gaps_.empty()) spill_gaps();
            if (held_.size() > max_part_size) {
                too_large_ = true;
                return give_up();
            }
            if (status != XML_STATUS_SUSPENDED) break;
            if (!apply_edit()) return give_up();
            status = XML_ResumeParser(parser_);
        }
        if (error_) {
            // Only the soundness of the rest still matters: nothing more is written.
            held_.clear();
            held_from_ = emitted_ = fed_;
            spills_.clear();
            spilled_ = 0;
            return true;
        }
        if (final && (!sheet_data_ || state_ != State::after || !edited_)) return give_up();
        flush_ready(final);
        return true;
    }

    bool given_up() const { return given_up_; }
    bool too_large() const { return too_large_; }
    std::exception_ptr error() const { return error_; }
    bool formula_removed() const { return formula_removed_; }

private:
    enum class State { before, in, after };

    bool give_up() {
        if (!given_up_) {
            given_up_ = true;
            XML_StopParser(parser_, XML_FALSE);
        }
        return false;
    }

    bool is_main(std::string_view qname, std::string_view local) const {
        return local_of(qname) == local && main_prefixes_.count(std::string(prefix_of(qname)));
    }

    std::uint64_t event_begin() const { return static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser_)); }
    std::uint64_t event_end() const { return event_begin() + static_cast<std::uint64_t>(XML_GetCurrentByteCount(parser_)); }

    void start(const XML_Char* name, const XML_Char** atts) {
        // Inside a row only formulas matter, and the cells that may take a moved anchor.
        if (depth_ > 2) {
            if (in_sheet_data_ && depth_ == 3) {
                // Readers place a cell by its own r whatever row holds it: the held rows would miss a cell
                // named into them from another row, and the tree finds it.
                const char* r = attribute(atts, "r");
                if (r && names_other_row(r, last_row_, row_text_) && local_of(name) == "c") return void(give_up());
                if (!pending_.empty()) cell_start(name, atts, r);
            }
            if (in_sheet_data_ && depth_ == 4 && local_of(name) == "f" && state_ != State::in) formula_start(name, atts);
            ++depth_;
            return;
        }
        std::uint64_t begin = event_begin();
        mark_ = event_end();
        std::string_view qname(name);
        if (depth_ == 0) {
            root_name_ = qname;
            for (auto a = atts; *a; a += 2) {
                std::string_view an(a[0]);
                if (!is_declaration(an)) continue;
                root_decls_.emplace_back(an, a[1]);
                if (std::string_view(a[1]) == ns_main) main_prefixes_.emplace(an == "xmlns" ? "" : an.substr(6));
            }
        } else if (depth_ == 1 && !sheet_data_ && !dimension_ && local_of(qname) == "dimension") {
            // A declaration here could change what the name means; the tree decides such a part.
            if (has_declaration(atts)) return void(give_up());
            if (is_main(qname, "dimension")) {
                dimension_ = true;
                grow_dimension(begin, attribute(atts, "ref"));
            }
        } else if (depth_ == 1 && !sheet_data_ && local_of(qname) == "sheetData") {
            // A declaration here could change what the name means; the tree decides such a part.
            if (has_declaration(atts)) return void(give_up());
            if (is_main(qname, "sheetData")) {
                sheet_data_ = in_sheet_data_ = true;
                sheet_data_name_ = qname;
                sheet_data_tag_end_ = mark_;
            }
        } else if (depth_ == 2 && in_sheet_data_) {
            if (has_declaration(atts) || !is_main(qname, "row")) return void(give_up());
            const char* rv = attribute(atts, "r");
            // A row without r is the one after the previous row, as readers number it.
            std::int64_t r = rv ? plain_number(rv) : last_row_ + 1;
            // Rows in strictly increasing order are what lets the edited ones be one run of bytes.
            if (r < 0 || (any_row_ && r <= last_row_)) return void(give_up());
            any_row_ = true;
            std::int64_t before = last_row_;
            last_row_ = r;
            auto [end, ec] = std::to_chars(row_text_, row_text_ + sizeof row_text_ - 1, r);
            *end = '\0';
            places_.row(true, r);
            if (state_ == State::before) {
                prune_open_groups();
                if (r >= lo_) {
                    region_begin_ = begin;
                    rows_before_ = before;
                    state_ = State::in;
                }
            }
            if (state_ == State::in && r > hi_) {
                region_end_ = begin;
                to_after();
            }
            if (state_ == State::after) std::erase_if(pending_, [&](const AnchorMove& m) { return m.area.end_row < r; });
        }
        ++depth_;
    }

    // The dimension's start tag, which begins at begin, as the tree edit leaves it: the cells the edit sets
    // are found by a run of it that only notes them, since its rows are far ahead. Only the value of ref
    // changes.
    void grow_dimension(std::uint64_t begin, const char* ref) {
        if (!ref) return;
        auto cells = SheetEditor::cells_set_by(edit_);
        auto grown = cells ? grown_used_range(ref, *cells) : std::nullopt;
        if (!grown) return;
        std::string tag = held_.substr(index_of(begin), static_cast<std::size_t>(event_end() - begin));
        auto value = value_in_tag(tag, "ref");
        if (!value) return void(give_up());
        tag.replace(value->first, value->second, *grown);
        splices_.push_back({begin, event_end(), std::move(tag)});
    }

    // The edited rows are complete: the parser stops after this event, and the edit is applied.
    void to_after() {
        state_ = State::after;
        XML_StopParser(parser_, XML_TRUE);
    }

    // A cell's start tag, r its attribute (null when absent).
    void cell_start(const XML_Char* name, const XML_Char** atts, const char* r) {
        if (!is_main(name, "c")) return;
        // A declaration here could change what the names inside mean; the tree decides such a part.
        if (has_declaration(atts)) return void(give_up());
        std::int64_t col = places_.cell(r);
        cell_at_ = anchor_place(r, last_row_, col);
    }

    void formula_start(const XML_Char* name, const XML_Char** atts) {
        if (!is_main(name, "f")) return;
        if (has_declaration(atts)) return void(give_up());
        std::string_view t(attribute(atts, "t") ? attribute(atts, "t") : "");
        const char* ref = attribute(atts, "ref");
        const char* si = attribute(atts, "si");
        auto area = ref ? read_area(ref) : std::nullopt;
        if (state_ == State::before) {
            if (area && multi_cell(*area) && area->end_row >= lo_)
                if (auto kind = range_formula_kind(t)) outer_.push_back({*kind, *area});
            if (t == "shared" && si) {
                if (ref) {
                    if (area && area->end_row >= last_row_) open_groups_[si] = area->end_row;
                } else if (auto it = open_groups_.find(si); it == open_groups_.end() || it->second < last_row_) {
                    // A member before its anchor, or outside the anchor's range: were that anchor overwritten,
                    // its first remaining cell would lie in the rows already passed.
                    orphan_member_ = true;
                }
            }
            return;
        }
        // A range formula anchored below the top of its range, reaching into the edited rows: the tree decides.
        if (range_formula_kind(t) && area && area->start_row <= hi_ && area->end_row >= lo_) return void(give_up());
        if (pending_.empty() || !cell_at_) return;
        auto get = [&](const char* n) { return attribute(atts, n); };
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            const AnchorMove& m = pending_[i];
            if (!m.takes(cell_at_->start_row, cell_at_->start_col) || !shared_member(get, m.si)) continue;
            // The new anchor's f element is written anew when it ends; the bytes before it may go on.
            pugi::xml_document doc;
            auto f = doc.append_child(name);
            for (auto a = atts; *a; a += 2) f.append_attribute(a[0]).set_value(a[1]);
            f.append_attribute("ref").set_value(area_text(m.area_from(cell_at_->start_row)).c_str());
            f.append_child(pugi::node_pcdata).set_value(m.formula_at(cell_at_->start_row, cell_at_->start_col).c_str());
            open_f_ = Splice{event_begin(), 0, {}};
            append_saved(open_f_->text, f);
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }

    // Shared groups whose range ends above the current row are closed; swept when the table has doubled.
    void prune_open_groups() {
        if (open_groups_.size() < sweep_at_) return;
        std::erase_if(open_groups_, [&](const auto& g) { return g.second < last_row_; });
        sweep_at_ = std::max<std::size_t>(64, 2 * open_groups_.size());
    }

    void end() {
        if (--depth_ > 2) {
            if (depth_ == 3) cell_at_.reset();
            if (depth_ == 4 && open_f_) {
                open_f_->end = event_end();
                splices_.push_back(std::move(*open_f_));
                open_f_.reset();
            }
            return;
        }
        std::uint64_t begin = event_begin();
        mark_ = event_end();
        if (depth_ != 1 || !in_sheet_data_) return;
        in_sheet_data_ = false;
        if (begin == sheet_data_tag_end_ && mark_ == begin) {
            // <sheetData/>: its "/>" becomes ">", the new rows and an end tag.
            empty_sheet_data_ = true;
            region_begin_ = begin - 2;
            region_end_ = begin;
        } else {
            if (state_ == State::before) region_begin_ = begin;
            if (state_ != State::after) region_end_ = begin;
        }
        if (state_ != State::after) to_after();
        pending_.clear();  // no row follows: the groups still to be placed have no cell left
    }

    bool apply_edit() {
        edited_ = true;
        pugi::xml_document doc;
        auto root = doc.append_child(root_name_.c_str());
        for (const auto& [name, value] : root_decls_) root.append_attribute(name.c_str()).set_value(value.c_str());
        auto data = root.append_child(sheet_data_name_.c_str());
        gaps_.clear();  // the edited rows are complete: what is noted now stays held
        // The held rows between the spilled blanks, each spill standing in the tree as an empty text that
        // no edit moves (new rows and cells only go before elements).
        std::vector<pugi::xml_node> marks;
        std::uint64_t removed = 0;  // spilled bytes before the rows being appended
        auto append_rows = [&](std::uint64_t from, std::uint64_t to) {
            if (to <= from) return true;
            auto res = data.append_buffer(held_.data() + (from - held_from_ - removed), to - from,
                                          pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
            return bool(res);
        };
        if (!empty_sheet_data_) {
            std::uint64_t at = region_begin_;
            for (const auto& sp : spills_) {
                if (!append_rows(at, sp.begin)) return false;
                marks.push_back(data.append_child(pugi::node_pcdata));
                removed += sp.length;
                at = sp.begin + sp.length;
            }
            if (!append_rows(at, region_end_)) return false;
        }
        bool anchor_removed = false;
        try {
            SheetEditor ed(root, rows_before_);
            for (const auto& a : outer_) ed.add_outer(a);
            edit_(ed);
            ed.finish();
            formula_removed_ = ed.formula_removed();
            anchor_removed = ed.anchor_removed();
            pending_ = ed.unplaced();
        } catch (...) {
            error_ = std::current_exception();
            return true;
        }
        if (anchor_removed && orphan_member_) return false;
        std::vector<RangeFormula>().swap(outer_);
        std::unordered_map<std::string, std::int64_t>().swap(open_groups_);
        if (!in_sheet_data_) pending_.clear();
        std::erase_if(pending_, [&](const AnchorMove& m) { return m.area.end_row < last_row_ && last_row_ > hi_; });
        pieces_.emplace_back();
        if (empty_sheet_data_) pieces_.back().text = ">";
        std::size_t next_mark = 0;
        for (auto ch = data.first_child(); ch; ch = ch.next_sibling()) {
            if (next_mark < marks.size() && ch == marks[next_mark]) {
                Piece spilled;
                spilled.spill = spills_[next_mark++];
                pieces_.push_back(std::move(spilled));
                pieces_.emplace_back();
                continue;
            }
            append_saved(pieces_.back().text, ch);
        }
        if (empty_sheet_data_) pieces_.back().text += "</" + sheet_data_name_ + ">";
        return true;
    }

    // Moves the long blank runs noted since the last call out of held_ into the spill file. The last run
    // may still grow: below the threshold it stays noted, and what follows a spilled run is spilled too.
    void spill_gaps() {
        constexpr std::uint64_t threshold = 4096;
        std::vector<Spill> kept;
        for (std::size_t i = 0; i < gaps_.size(); ++i) {
            const Spill& g = gaps_[i];
            bool continues = !spills_.empty() && spills_.back().begin + spills_.back().length == g.begin;
            if (!continues && g.length < threshold) {
                if (i + 1 == gaps_.size()) kept.push_back(g);
                continue;
            }
            if (!spill_) spill_.reset(unnamed_temp_file());
            std::size_t at = index_of(g.begin);
            if (std::fwrite(held_.data() + at, 1, g.length, spill_.get()) != g.length)
                throw os_error(errno, "temporary file");
            held_.erase(at, g.length);
            if (continues) {
                spills_.back().length += g.length;
            } else {
                spills_.push_back({g.begin, g.length, spill_size_});
            }
            spill_size_ += g.length;
            spilled_ += g.length;
        }
        gaps_ = std::move(kept);
    }

    // Notes a blank run between the edited rows.
    void note_gap(std::uint64_t begin, std::uint64_t end) {
        if (!gaps_.empty() && gaps_.back().begin + gaps_.back().length == begin)
            gaps_.back().length += end - begin;
        else
            gaps_.push_back({begin, end - begin, 0});
    }

    // Where the input byte at offset x lies in held_: spilled runs before it are no longer there.
    std::size_t index_of(std::uint64_t x) const {
        std::uint64_t removed = 0;
        if (!spills_.empty() && x >= spills_.back().begin + spills_.back().length) {
            removed = spilled_;
        } else {
            for (const auto& sp : spills_) {
                if (sp.begin >= x) break;
                removed += std::min(sp.length, x - sp.begin);
            }
        }
        return static_cast<std::size_t>(x - held_from_ - removed);
    }

    // Passes on every byte that can no longer be part of the edited rows, and drops it from the buffer;
    // after them, rewritten f elements take the place of their bytes. At the end, everything goes.
    void flush_ready(bool final) {
        if (state_ == State::before) {
            emit_spliced(mark_);
        } else if (state_ == State::in) {
            emit_spliced(region_begin_);
        } else {
            if (!spliced_) {
                spliced_ = true;
                emit_spliced(region_begin_);
                write_pieces();
                skip(region_end_);
            }
            std::uint64_t limit = final ? fed_ : std::max(mark_, emitted_);
            if (open_f_) limit = std::min(limit, open_f_->begin);
            emit_spliced(limit);
        }
    }

    // Passes on the bytes up to upto, each rewritten element (the dimension before the edited rows, f
    // elements after them) in the place of its own bytes.
    void emit_spliced(std::uint64_t upto) {
        while (!splices_.empty() && splices_.front().begin < upto) {
            const Splice& sp = splices_.front();
            emit(sp.begin);
            out_.write(sp.text.data(), sp.text.size());
            skip(sp.end);
            splices_.pop_front();
        }
        emit(upto);
    }

    void emit(std::uint64_t upto) {
        if (upto <= emitted_) return;
        std::size_t from = index_of(emitted_);
        out_.write(held_.data() + from, index_of(upto) - from);
        skip(upto);
    }

    void skip(std::uint64_t upto) {
        held_.erase(0, index_of(upto));
        emitted_ = held_from_ = upto;
        // Runs wholly passed are no longer in the accounts of held_.
        while (!spills_.empty() && spills_.front().begin + spills_.front().length <= upto) {
            spilled_ -= spills_.front().length;
            spills_.pop_front();
        }
    }

    void write_pieces() {
        std::string buf;
        for (auto& piece : pieces_) {
            out_.write(piece.text.data(), piece.text.size());
            std::string().swap(piece.text);
            if (piece.spill.length == 0) continue;
            if (std::fflush(spill_.get()) != 0) throw os_error(errno, "temporary file");
            buf.resize(1 << 20);
            for (std::uint64_t done = 0; done < piece.spill.length;) {
                auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), piece.spill.length - done));
                ssize_t got = ::pread(::fileno(spill_.get()), buf.data(), want,
                                      static_cast<off_t>(piece.spill.offset + done));
                if (got <= 0) throw os_error(got < 0 ? errno : EIO, "temporary file");
                out_.write(buf.data(), static_cast<std::size_t>(got));
                done += static_cast<std::uint64_t>(got);
            }
        }
        pieces_.clear();
    }

    static void on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
        static_cast<Splicer*>(ud)->start(name, atts);
    }
    static void on_end(void* ud, const XML_Char*) { static_cast<Splicer*>(ud)->end(); }
    static void on_text(void* ud, const XML_Char* s, int len) {
        auto* self = static_cast<Splicer*>(ud);
        std::uint64_t end = self->event_end();
        if (self->depth_ == 2 && self->in_sheet_data_) {
            if (!xml_blank({s, static_cast<std::size_t>(len)})) return void(self->give_up());
            if (self->state_ == State::in) self->note_gap(self->event_begin(), end);
        }
        // Text read before or after the edited rows is settled: it may be passed on at once.
        self->mark_ = std::max(self->mark_, end);
    }
    static void on_other(void* ud, const XML_Char*, int) {
        auto* self = static_cast<Splicer*>(ud);
        self->mark_ = std::max(self->mark_, self->event_end());
    }
    static void on_cdata(void* ud) {
        auto* self = static_cast<Splicer*>(ud);
        if (self->depth_ == 2 && self->in_sheet_data_) self->give_up();
    }
    // The tree drops comments and processing instructions and replaces a DOCTYPE: such parts go there.
    static void on_comment(void* ud, const XML_Char*) { static_cast<Splicer*>(ud)->give_up(); }
    static void on_pi(void* ud, const XML_Char*, const XML_Char*) { static_cast<Splicer*>(ud)->give_up(); }
    static void on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<Splicer*>(ud)->give_up();
    }
    static void on_decl(void* ud, const XML_Char*, const XML_Char* encoding, int) {
        if (!utf8_encoding(encoding)) static_cast<Splicer*>(ud)->give_up();
    }

    std::int64_t lo_, hi_;
    const std::function<void(SheetEditor&)>& edit_;
    BackgroundDeflater& out_;
    ExpatParser parser_;
    bool given_up_ = false;

    int depth_ = 0;
    std::uint64_t mark_ = 0;  // end of the last element event: bytes before it are settled
    std::string root_name_, sheet_data_name_;
    std::vector<std::pair<std::string, std::string>> root_decls_;
    std::set<std::string> main_prefixes_;
    bool sheet_data_ = false, in_sheet_data_ = false, empty_sheet_data_ = false, any_row_ = false, dimension_ = false;
    std::uint64_t sheet_data_tag_end_ = 0;
    std::int64_t last_row_ = 0, rows_before_ = 0;  // the current row, and the one before the edited rows
    char row_text_[24] = "0";                        // last_row_ in decimal
    SheetPlaces places_;  // after the edited rows: the columns of the cells that may take a moved anchor

    State state_ = State::before;
    std::uint64_t region_begin_ = 0, region_end_ = 0;
    bool edited_ = false, spliced_ = false, too_large_ = false;

    // A run of input bytes [begin, begin + length), at offset in the spill file once spilled.
    struct Spill {
        std::uint64_t begin = 0, length = 0, offset = 0;
    };
    // The edited rows as written: text, then (when length is not 0) a spilled run copied back.
    struct Piece {
        std::string text;
        Spill spill;
    };
    std::vector<Spill> gaps_;    // blank runs noted and still held
    std::deque<Spill> spills_;  // runs moved to the spill file, in input order
    std::uint64_t spilled_ = 0, spill_size_ = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> spill_{nullptr, std::fclose};
    std::vector<Piece> pieces_;
    std::exception_ptr error_;
    bool formula_removed_ = false;

    // Before the edited rows: array formulas and data tables reaching them, shared groups open at the current
    // row (si to the last row of the range), and whether some group member came without its anchor open.
    std::vector<RangeFormula> outer_;
    std::unordered_map<std::string, std::int64_t> open_groups_;
    std::size_t sweep_at_ = 64;
    bool orphan_member_ = false;
    // After them: the anchors still to be placed, the current cell, and the f elements rewritten (with, first,
    // the dimension grown before them).
    std::vector<AnchorMove> pending_;
    std::optional<RangeRef> cell_at_;
    struct Splice {
        std::uint64_t begin = 0, end = 0;
        std::string text;
    };
    std::optional<Splice> open_f_;
    std::deque<Splice> splices_;

    std::string held_;  // input bytes from held_from_ on
    std::uint64_t held_from_ = 0, emitted_ = 0, fed_ = 0;
};

}  // namespace

struct PartWriter::State {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{unnamed_temp_file(), std::fclose};
    BackgroundDeflater deflater{file.get()};
};

PartWriter::PartWriter() : state_(std::make_unique<State>()) {}
PartWriter::~PartWriter() = default;

void PartWriter::write(const char* p, std::size_t n) { state_->deflater.write(p, n); }

StreamedSheet PartWriter::finish(const std::string& part_name) {
    state_->deflater.finish();
    if (std::fflush(state_->file.get()) != 0) throw os_error(errno, "temporary file");
    const Deflater& d = state_->deflater.result();
    StreamedSheet out;
    out.part = {part_name, state_->file.get(), d.compressed_size(), d.size(), d.crc()};
    out.file = std::move(state_->file);
    return out;
}

std::optional<StreamedSheet> stream_edit_sheet(const Package& pkg, const std::string& part_name,
                                               std::int64_t first_row, std::int64_t last_row,
                                               const std::function<void(SheetEditor&)>& edit) {
    StreamedSheet out;
    out.file.reset(unnamed_temp_file());
    BackgroundDeflater deflater(out.file.get());
    Splicer splicer(first_row, last_row, edit, deflater);
    // The splice's own failures (a full disk under the spill file) are raised; the reader's are not.
    std::exception_ptr fault;
    try {
        pkg.stream(part_name, [&](const char* p, std::size_t n) {
            try {
                return splicer.feed(p, n, false);
            } catch (...) {
                fault = std::current_exception();
                return false;
            }
        });
    } catch (const std::runtime_error&) {
        return std::nullopt;  // unreadable data: the tree path reads it again and raises the reader's error
    }
    if (fault) std::rethrow_exception(fault);
    if (!splicer.given_up()) splicer.feed("", 0, true);
    if (splicer.too_large()) throw pkg.too_large(part_name);
    if (splicer.given_up()) return std::nullopt;
    if (splicer.error()) std::rethrow_exception(splicer.error());
    deflater.finish();
    if (std::fflush(out.file.get()) != 0) throw os_error(errno, "temporary file");
    const Deflater& d = deflater.result();
    out.part = {part_name, out.file.get(), d.compressed_size(), d.size(), d.crc()};
    out.formula_removed = splicer.formula_removed();
    return out;
}

}  // namespace runner::workbook

// Small PDF files for the reader's tests, written from object texts with
// correct cross-reference offsets, and broken variants of them.
//
//     pdf_fixture f;                       // header "%PDF-1.4" and a binary comment
//     int cat = f.add("<< /Type /Catalog /Pages 2 0 R >>");   // object 1
//     f.add("<< /Type /Pages /Kids [] /Count 0 >>");           // object 2
//     f.add_stream("<< /Filter /X >>", "raw bytes");          // /Length filled in
//     f.set_trailer("/Root 1 0 R");        // /Size is added
//     std::string pdf = f.build();         // classic xref table, startxref, %%EOF
//     f.offset(cat);                       // where "1 0 obj" starts in pdf
//
// build(flaw) makes a damaged file: see pdf_fixture::flaw. Object numbers
// count from 1 in the order of add(); put(n, ...) places an object with a
// number of its own (gaps become free entries).
#ifndef ZEP_TESTS_SUPPORT_PDF_FIXTURE_H
#define ZEP_TESTS_SUPPORT_PDF_FIXTURE_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class pdf_fixture {
public:
    enum class flaw {
        none,
        wrong_offsets,       // every in-use entry points 7 bytes too far
        no_startxref,        // the "startxref" section is missing
        startxref_garbage,   // "startxref" is followed by a word, not a number
        startxref_to_object, // "startxref" points to the first object
        truncated,           // the file ends in the middle of the xref table
        no_eof,              // no "%%EOF" line
        junk_before_header   // 100 bytes of other data in front of "%PDF-"
    };

    explicit pdf_fixture(std::string header = "%PDF-1.4") : header_(std::move(header)) {}

    // Appends "N 0 obj\n<body>\nendobj\n" with the next number; returns N.
    int add(const std::string &body) { return put(next_id(), body); }

    // An object with the given number (and generation).
    int put(int id, const std::string &body, int gen = 0) {
        objects_[id] = {body, gen};
        return id;
    }

    // A stream object: the dictionary text (with its "<<" ">>") gets
    // /Length of the data.
    int add_stream(const std::string &dict, const std::string &data) {
        std::string d = dict;
        std::string::size_type end = d.rfind(">>");
        std::string len = " /Length " + std::to_string(data.size()) + " ";
        d = end == std::string::npos ? "<<" + len + ">>" : d.substr(0, end) + len + d.substr(end);
        return add(d + "\nstream\n" + data + "\nendstream");
    }

    // Entries of the trailer dictionary besides /Size.
    void set_trailer(const std::string &entries) { trailer_ = entries; }

    // The file; offsets of the last build are kept.
    std::string build(flaw f = flaw::none) {
        std::string out;
        if (f == flaw::junk_before_header) out.append(100, 'x').append("\n");
        const size_t header_at = out.size();
        out += header_ + "\n%\xE2\xE3\xCF\xD3\n";
        offsets_.clear();
        int size = 1;
        for (const auto &[id, obj] : objects_) {
            offsets_[id] = static_cast<int64_t>(out.size());
            out += std::to_string(id) + " " + std::to_string(obj.gen) + " obj\n" + obj.body + "\nendobj\n";
            size = id + 1;
        }
        const size_t xref_at = out.size();
        std::string table = "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f\r\n";
        for (int id = 1; id < size; ++id) {
            auto it = objects_.find(id);
            if (it == objects_.end()) {
                table += "0000000000 00001 f\r\n";
                continue;
            }
            int64_t off = offsets_[id] - static_cast<int64_t>(header_at);
            if (f == flaw::wrong_offsets) off += 7;
            table += pad(off, 10) + " " + pad(it->second.gen, 5) + " n\r\n";
        }
        if (f == flaw::truncated) return out + table.substr(0, table.size() / 2);
        out += table;
        out += "trailer\n<< /Size " + std::to_string(size) + (trailer_.empty() ? "" : " " + trailer_) + " >>\n";
        int64_t sx = static_cast<int64_t>(xref_at - header_at);
        if (f == flaw::startxref_to_object && !offsets_.empty())
            sx = offsets_.begin()->second - static_cast<int64_t>(header_at);
        if (f == flaw::startxref_garbage)
            out += "startxref\nnothing\n";
        else if (f != flaw::no_startxref)
            out += "startxref\n" + std::to_string(sx) + "\n";
        if (f != flaw::no_eof) out += "%%EOF\n";
        startxref_ = static_cast<int64_t>(xref_at);
        return out;
    }

    // File offset of object id's "N G obj" in the last build (-1 if none).
    int64_t offset(int id) const {
        auto it = offsets_.find(id);
        return it == offsets_.end() ? -1 : it->second;
    }
    // File offset of "xref" in the last build.
    int64_t xref_offset() const { return startxref_; }

private:
    struct object {
        std::string body;
        int gen;
    };
    int next_id() const { return objects_.empty() ? 1 : objects_.rbegin()->first + 1; }
    static std::string pad(int64_t v, size_t width) {
        std::string s = std::to_string(v);
        return s.size() >= width ? s : std::string(width - s.size(), '0') + s;
    }

    std::string header_;
    std::string trailer_;
    std::map<int, object> objects_;
    std::map<int, int64_t> offsets_;
    int64_t startxref_ = -1;
};

// A file of the given objects, numbered from 1, whose catalog is object 1.
inline std::string pdf_of_objects(const std::vector<std::string> &objects, std::string header = "%PDF-1.4") {
    pdf_fixture f(std::move(header));
    for (const std::string &o : objects) f.add(o);
    f.set_trailer("/Root 1 0 R");
    return f.build();
}

#endif

// Small PDF files with a cross-reference stream and object streams, and
// the pieces to write updates and broken variants by hand.
//
//     pdf_xs_fixture f;                          // "%PDF-1.5"
//     f.add("<< /Type /Catalog /Pages 2 0 R >>"); // object 1, in the file
//     f.add_packed("<< /Type /Pages /Kids [] /Count 0 >>");  // object 2, in object stream 0
//     f.set_trailer("/Root 1 0 R");
//     std::string pdf = f.build();              // object streams, then the xref stream
//
// Object streams get the numbers behind the objects, the cross-reference
// stream the number behind them. hybrid makes a classic table of the
// objects in the file whose trailer names the stream with /XRefStm.
#ifndef ZEP_TESTS_SUPPORT_PDF_XS_FIXTURE_H
#define ZEP_TESTS_SUPPORT_PDF_XS_FIXTURE_H

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class pdf_xs_fixture {
public:
    struct row {
        int type;
        uint64_t f2, f3;
    };

    int w[3] = {1, 4, 2};
    bool flate = false;   // object streams and the xref stream compressed
    bool hybrid = false;
    bool hybrid_free = false;  // the table lists compressed objects as free

    int add(const std::string &body) { return put(next_id(), body); }
    int put(int id, const std::string &body) {
        loose_[id] = body;
        return id;
    }
    int add_stream(const std::string &dict, const std::string &data) {
        std::string d = dict.substr(0, dict.rfind(">>")) + " /Length " + std::to_string(data.size()) + " >>";
        return add(d + "\nstream\n" + data + "\nendstream");
    }
    // A compressed object in object stream k.
    int add_packed(const std::string &body, int k = 0) {
        const int id = next_id();
        if (static_cast<int>(streams_.size()) <= k) streams_.resize(static_cast<size_t>(k) + 1);
        streams_[static_cast<size_t>(k)].push_back({id, body});
        packed_[id] = {k, static_cast<int>(streams_[static_cast<size_t>(k)].size()) - 1};
        return id;
    }
    void set_trailer(const std::string &entries) { trailer_ = entries; }

    static std::string deflate(const std::string &s) {
        uLongf n = compressBound(static_cast<uLong>(s.size()));
        std::string out(n, '\0');
        compress(reinterpret_cast<Bytef *>(&out[0]), &n, reinterpret_cast<const Bytef *>(s.data()),
                 static_cast<uLong>(s.size()));
        out.resize(n);
        return out;
    }

    // The data of an object stream holding the (number, body) pairs, and
    // its /First.
    static std::string objstm_data(const std::vector<std::pair<int, std::string>> &objs, int *first) {
        std::string head, body;
        for (const auto &[id, text] : objs) {
            head += std::to_string(id) + " " + std::to_string(body.size()) + " ";
            body += text + "\n";
        }
        head += "\n";
        *first = static_cast<int>(head.size());
        return head + body;
    }

    // "N 0 obj" with a cross-reference stream of the rows under the widths w
    // and the extra dictionary entries (/Size, /Index, /Prev, /Root ...).
    static std::string xref_stream_object(int id, const std::vector<row> &rows, const int w[3],
                                          const std::string &extra, bool flate) {
        std::string data;
        for (const row &r : rows) {
            const uint64_t v[3] = {static_cast<uint64_t>(r.type), r.f2, r.f3};
            for (int f = 0; f < 3; ++f)
                for (int b = w[f] - 1; b >= 0; --b) data += static_cast<char>(b >= 8 ? 0 : (v[f] >> (8 * b)) & 0xFF);
        }
        if (flate) data = deflate(data);
        return std::to_string(id) + " 0 obj\n<< /Type /XRef /W [" + std::to_string(w[0]) + " " + std::to_string(w[1]) +
               " " + std::to_string(w[2]) + "] " + extra + (flate ? " /Filter /FlateDecode" : "") + " /Length " +
               std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
    }

    std::string build() {
        std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
        offsets_.clear();
        int id = next_id();
        objstm_ids_.clear();
        for (size_t k = 0; k < streams_.size(); ++k) objstm_ids_.push_back(id++);
        xref_id_ = id;
        const int size = xref_id_ + 1;
        for (const auto &[n, body] : loose_) {
            offsets_[n] = static_cast<int64_t>(out.size());
            out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
        }
        for (size_t k = 0; k < streams_.size(); ++k) {
            int first = 0;
            std::string data = objstm_data(streams_[k], &first);
            if (flate) data = deflate(data);
            const int n = objstm_ids_[k];
            offsets_[n] = static_cast<int64_t>(out.size());
            out += std::to_string(n) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(streams_[k].size()) +
                   " /First " + std::to_string(first) + (flate ? " /Filter /FlateDecode" : "") + " /Length " +
                   std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
        }
        offsets_[xref_id_] = static_cast<int64_t>(out.size());
        std::vector<row> rows;
        for (int n = 0; n < size; ++n) rows.push_back(entry(n));
        const std::string extra = "/Size " + std::to_string(size) + (trailer_.empty() ? "" : " " + trailer_);
        out += xref_stream_object(xref_id_, rows, w, hybrid ? "/Size " + std::to_string(size) : extra, flate);
        if (!hybrid) {
            startxref_ = offsets_[xref_id_];
            return out + "startxref\n" + std::to_string(startxref_) + "\n%%EOF\n";
        }
        // the classic table lists what lies in the file, in runs
        startxref_ = static_cast<int64_t>(out.size());
        std::string table = "xref\n0 1\n0000000000 65535 f\r\n";
        if (hybrid_free) {
            table = "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f\r\n";
            for (int n = 1; n < size; ++n)
                table += offsets_.count(n) && n != xref_id_ ? pad10(offsets_[n]) + " 00000 n\r\n"
                                                            : std::string("0000000000 00000 f\r\n");
        }
        for (int n = 1; n < size && !hybrid_free;) {
            if (!offsets_.count(n) || n == xref_id_) {
                ++n;
                continue;
            }
            int end = n;
            while (end < size && offsets_.count(end) && end != xref_id_) ++end;
            table += std::to_string(n) + " " + std::to_string(end - n) + "\n";
            for (int k = n; k < end; ++k) table += pad10(offsets_[k]) + " 00000 n\r\n";
            n = end;
        }
        out += table + "trailer\n<< " + extra + " /XRefStm " + std::to_string(offsets_[xref_id_]) +
               " >>\nstartxref\n" + std::to_string(startxref_) + "\n%%EOF\n";
        return out;
    }

    // The entry of object n as build() writes it.
    row entry(int n) const {
        if (n == 0) return {0, 0, 65535};
        auto p = packed_.find(n);
        if (p != packed_.end())
            return {2, static_cast<uint64_t>(objstm_ids_[static_cast<size_t>(p->second.first)]),
                    static_cast<uint64_t>(p->second.second)};
        auto o = offsets_.find(n);
        if (o != offsets_.end()) return {1, static_cast<uint64_t>(o->second), 0};
        return {0, 0, 1};
    }

    int64_t offset(int id) const {
        auto it = offsets_.find(id);
        return it == offsets_.end() ? -1 : it->second;
    }
    int objstm_id(int k) const { return objstm_ids_[static_cast<size_t>(k)]; }
    int xref_id() const { return xref_id_; }
    int64_t startxref() const { return startxref_; }

    static std::string pad10(int64_t v) {
        std::string s = std::to_string(v);
        return s.size() >= 10 ? s : std::string(10 - s.size(), '0') + s;
    }

private:
    int next_id() const {
        int n = 1;
        if (!loose_.empty()) n = std::max(n, loose_.rbegin()->first + 1);
        if (!packed_.empty()) n = std::max(n, packed_.rbegin()->first + 1);
        return n;
    }

    std::string trailer_;
    std::map<int, std::string> loose_;
    std::vector<std::vector<std::pair<int, std::string>>> streams_;
    std::map<int, std::pair<int, int>> packed_;  // id -> (stream, index)
    std::vector<int> objstm_ids_;
    std::map<int, int64_t> offsets_;
    int xref_id_ = 0;
    int64_t startxref_ = -1;
};

#endif

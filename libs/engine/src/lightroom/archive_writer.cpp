// The bytes of a source archive: the header, then the read catalog as compact JSON compressed on the
// fly through a 16 KiB buffer, the text and the file each held to 32 MiB.
#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <engine/lightroom/archive.hpp>
#include <json/writer.hpp>
#include <limits>

namespace vm::engine::lightroom_archive {
namespace {

using catalog::IoError;
using catalog::IoErrorKind;
using catalog::IoStatus;
using lightroom_catalog::CatalogRow;

// Pushes the catalog through a chain of writers: write_json builds text in pieces, ZlibWriter
// deflates each piece, and BoundedWriter counts the resulting bytes before they reach the output
// stream. The header goes straight to BoundedWriter, so it stays uncompressed but counts towards
// the file limit. The first failing step ends the whole write. finish has to follow the last
// write, or the compressed stream has no end.
constexpr std::array<unsigned char, 12> kHeader = {'V', 'M', '-', 'L',  'R',  'A',
                                                   'R', 'C', 'H', 0x00, 0x01, 0x5A};
// Used twice: as the size of the compressor's output buffer and as the amount of JSON text
// gathered before it is compressed.
constexpr std::size_t kChunk = 16384;
constexpr int kLevel = 6;
// A positive value of 15 selects the zlib format with its header and checksum and the largest
// window.
constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;
constexpr unsigned kFormatVersion = 1;

IoStatus invalid(std::string text) {
    return catalog::io_fail(IoError::make(IoErrorKind::InvalidInput, std::move(text)));
}

// Tells whether adding `add` bytes would pass the limit, without forming a sum that could wrap. At
// 32 MiB (33554432) a count of 33554430 may grow by 2 but not by 3. The first test keeps the
// subtraction from going below zero.
bool over(std::uint64_t count, std::size_t add) {
    return add > kMaxArchiveBytes || count > kMaxArchiveBytes - add;
}

// Holds the output to the limit. A piece that does not fit is refused whole, and the count grows
// only after a successful write.
class BoundedWriter {
  public:
    explicit BoundedWriter(catalog::OutStream& out) : out_(out) {}
    IoStatus write(std::string_view piece) {
        if (piece.empty()) return {};
        if (over(count_, piece.size())) return invalid(std::string(kTooLarge));
        if (auto st = out_.write(piece); !st) return st;
        count_ += piece.size();
        return {};
    }

  private:
    catalog::OutStream& out_;
    std::uint64_t count_ = 0;
};

std::string_view status_name(int status) {
    switch (status) {
        case Z_OK:
            return "ok";
        case Z_STREAM_END:
            return "stream end";
        case Z_NEED_DICT:
            return "need dictionary";
        case Z_ERRNO:
            return "file error";
        case Z_STREAM_ERROR:
            return "stream error";
        case Z_DATA_ERROR:
            return "data error";
        case Z_MEM_ERROR:
            return "insufficient memory";
        case Z_BUF_ERROR:
            return "buffer error";
        case Z_VERSION_ERROR:
            return "version error";
        default:
            return "unknown";
    }
}

// One deflate stream that lasts as long as the object. It limits the uncompressed text by its own
// count, separate from the count of compressed bytes in BoundedWriter. Copying is off because
// zlib's internal state belongs to one z_stream.
class ZlibWriter {
  public:
    explicit ZlibWriter(BoundedWriter& out) : out_(out) {
        // A constructor cannot return a status, so the outcome is kept and pump reports it at the
        // first use.
        ok_ = deflateInit2(&z_, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ZlibWriter(const ZlibWriter&) = delete;
    ZlibWriter& operator=(const ZlibWriter&) = delete;
    ~ZlibWriter() {
        if (ok_) deflateEnd(&z_);
    }

    IoStatus write(std::string_view piece) {
        if (piece.empty()) return {};
        // Tested before compression, so text over the limit costs no work.
        if (over(taken_, piece.size())) return invalid(std::string(kTooLarge));
        if (auto st = pump(piece, Z_NO_FLUSH); !st) return st;
        taken_ += piece.size();
        return {};
    }
    // Gives no new input, only makes deflate emit what it still holds, followed by the end of the
    // stream.
    IoStatus finish() { return pump({}, Z_FINISH); }

  private:
    // Feeds one piece to deflate and passes on the output, looping until the piece is used up or,
    // with Z_FINISH, until the stream has ended.
    IoStatus pump(std::string_view piece, int flush) {
        if (!ok_) return invalid("compression failed: insufficient memory");
        // zlib declares its input pointer without const but does not write through it. It is set
        // once, since deflate advances it by itself, and the loop only renews the count.
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        std::size_t left = piece.size();
        std::array<char, kChunk> buf{};
        for (;;) {
            // zlib counts input in an unsigned int, so a longer piece is handed over in several
            // parts.
            const auto give =
                static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
            z_.avail_in = give;
            z_.next_out = reinterpret_cast<Bytef*>(buf.data());
            z_.avail_out = static_cast<uInt>(buf.size());
            const int status = deflate(&z_, flush);
            if (status == Z_STREAM_ERROR || status == Z_MEM_ERROR)
                return invalid(fmt::format("compression failed: {}", status_name(status)));
            // Z_BUF_ERROR only says that no progress was possible in this call. The tests below
            // decide whether that means done or stuck.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return invalid(fmt::format("unsupported compressor status: {}", status_name(status)));
            const std::size_t took = give - z_.avail_in;
            if (took > left) return invalid("invalid compressor progress");
            const std::size_t made = buf.size() - z_.avail_out;
            left -= took;
            if (auto st = out_.write({buf.data(), made}); !st) return st;
            // Finishing ends only at Z_STREAM_END. Otherwise the piece is done when all input is
            // taken and the output buffer was not filled; a full buffer may mean that more output
            // is waiting, so deflate is called again.
            if (flush == Z_FINISH) {
                if (status == Z_STREAM_END) return {};
            } else if (left == 0 && (z_.avail_out != 0 || made == 0)) {
                return {};
            }
            // Without this a call that neither takes nor makes anything would repeat forever.
            if (took == 0 && made == 0) return invalid("compressor made no progress");
        }
    }

    BoundedWriter& out_;
    z_stream z_{};
    bool ok_ = false;
    std::uint64_t taken_ = 0;
};

// Writes one value as JSON. A cell without an entry and an SQL NULL both become null, so the
// archive does not tell them apart.
void append_cell(std::string& out, const std::optional<lightroom_catalog::Cell>& cell) {
    if (!cell) {
        out += "null";
        return;
    }
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                out += "null";
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<V, double>) {
                out += json::f64_text(v);
            } else {
                json::append_quoted(out, v);
            }
        },
        *cell);
}

// Writes a row as an object such as {"id_local":5,"name":null}. A row without names gives {}.
// There must be a cell for each name, because the index into the cells is not checked.
void append_row(std::string& out, const CatalogRow& row) {
    out += '{';
    for (std::size_t i = 0; row.names && i < row.names->size(); ++i) {
        if (i != 0) out += ',';
        json::append_quoted(out, (*row.names)[i]);
        out += ':';
        append_cell(out, row.cells[i]);
    }
    out += '}';
}

void append_rows(std::string& out, const std::vector<CatalogRow>& rows) {
    out += '[';
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i != 0) out += ',';
        append_row(out, rows[i]);
    }
    out += ']';
}

void append_texts(std::string& out, const std::vector<std::string>& texts) {
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i != 0) out += ',';
        json::append_quoted(out, texts[i]);
    }
    out += ']';
}

// The keys have a fixed order, and that matters: store compares archives byte for byte, so another
// order would make an unchanged catalog look new.
void append_photo(std::string& out, const lightroom_catalog::CatalogPhoto& p) {
    out += "{\"source_id\":" + std::to_string(p.source_id) + ",\"uuid\":";
    json::append_quoted(out, p.uuid);
    out += ",\"path\":";
    json::append_quoted(out, p.path);
    out += ",\"image\":";
    append_row(out, p.image);
    out += ",\"settings\":";
    json::append_quoted(out, p.settings);
    out += ",\"xmp\":";
    json::append_quoted(out, p.xmp);
    out += ",\"keywords\":";
    append_texts(out, p.keywords);
    out += ",\"history\":";
    append_rows(out, p.history);
    out += ",\"snapshots\":";
    append_rows(out, p.snapshots);
    out += '}';
}

// Builds the document in pieces, so the full text never has to exist in memory at once. One photo
// is appended whole, so a piece can exceed the chunk size.
IoStatus write_json(ZlibWriter& z, const lightroom_catalog::CatalogImport& c) {
    std::string piece = "{\"version\":" + std::to_string(kFormatVersion) + ",\"source\":";
    json::append_quoted(piece, c.source);
    piece += ",\"photos\":[";
    for (std::size_t i = 0; i < c.photos.size(); ++i) {
        // The comma depends on the index, not on whether the piece is empty, because the piece is
        // cleared between photos.
        if (i != 0) piece += ',';
        append_photo(piece, c.photos[i]);
        if (piece.size() >= kChunk) {
            if (auto st = z.write(piece); !st) return st;
            piece.clear();
        }
    }
    piece += "],\"collections\":";
    append_rows(piece, c.collections);
    piece += ",\"members\":";
    append_rows(piece, c.members);
    piece += ",\"collection_content\":";
    append_rows(piece, c.collection_content);
    piece += ",\"warnings\":";
    append_texts(piece, c.warnings);
    piece += '}';
    // Sends the last photos that stayed below the chunk size together with all that follows them.
    return z.write(piece);
}

}  // namespace

IoStatus write_archive(catalog::OutStream& out, const lightroom_catalog::CatalogImport& catalog) {
    BoundedWriter bounded(out);
    if (auto st = bounded.write({reinterpret_cast<const char*>(kHeader.data()), kHeader.size()}); !st)
        return st;
    ZlibWriter z(bounded);
    // The error is made anew as invalid input but keeps its message, which store_best_effort
    // searches for the "too large" text.
    if (auto st = write_json(z, catalog); !st) return invalid(st.error().message);
    if (auto st = z.finish(); !st) return invalid(st.error().message);
    return {};
}

}  // namespace vm::engine::lightroom_archive

/*
 * Turns a planar 8, 10 or 12-bit YCbCr or RGB picture into three equally sized 8-bit planes. The
 * conversion settles the colour description, refuses layouts it cannot read, and checks a plane's
 * size against the picture's buffers before sampling it. The sampling loop joins two kinds of
 * cached table: one gives the source row and column for an output pixel, the other the 8-bit value
 * for a source sample. RGB pictures take a last pass that rewrites G, B and R in place as luma, Cb
 * and Cr. The caches change during a conversion, so one converter must not serve two threads at
 * once.
 */
#include "picture_scan/video/analysis_image.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

namespace qc::video {
namespace {

constexpr const char* kColorFormatNeedsFfmpeg =
    "This video’s color format requires FFmpeg scanning.";
constexpr const char* kInvalidPlanes = "Invalid plane dimensions";

enum class Chroma { Sub420, Sub422, Full444 };

// How to read the planes of a supported format. A depth above 8 bits means two little-endian bytes
// per sample, and `gbr` means the planes hold G, B and R in that order.
struct Layout {
    Chroma chroma;
    unsigned bits;
    bool gbr;
};

// The YUVJ formats share the layout of their YUV twins because range is settled separately in
// resolve. A format not listed here gives nullopt, which convert reports as unsupported.
std::optional<Layout> layout_of(int format) {
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        return Layout{Chroma::Sub420, 8, false};
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        return Layout{Chroma::Sub422, 8, false};
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
        return Layout{Chroma::Full444, 8, false};
    case AV_PIX_FMT_GBRP:
        return Layout{Chroma::Full444, 8, true};
    case AV_PIX_FMT_YUV420P10LE:
        return Layout{Chroma::Sub420, 10, false};
    case AV_PIX_FMT_YUV422P10LE:
        return Layout{Chroma::Sub422, 10, false};
    case AV_PIX_FMT_YUV444P10LE:
        return Layout{Chroma::Full444, 10, false};
    case AV_PIX_FMT_GBRP10LE:
        return Layout{Chroma::Full444, 10, true};
    case AV_PIX_FMT_YUV420P12LE:
        return Layout{Chroma::Sub420, 12, false};
    case AV_PIX_FMT_YUV422P12LE:
        return Layout{Chroma::Sub422, 12, false};
    case AV_PIX_FMT_YUV444P12LE:
        return Layout{Chroma::Full444, 12, false};
    case AV_PIX_FMT_GBRP12LE:
        return Layout{Chroma::Full444, 12, true};
    default:
        return std::nullopt;
    }
}

bool is_full_range_8bit_ycbcr(int format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P;
}

bool is_planar_gbr(int format) {
    auto layout = layout_of(format);
    return layout && layout->gbr;
}

bool is_planar_444_ycbcr(int format) {
    auto layout = layout_of(format);
    return layout && !layout->gbr && layout->chroma == Chroma::Full444;
}

// Settles each property on its own, asking the picture first, then the decoder, then the
// container, so the range may come from one source and the matrix from another. A property stays
// unspecified when none of the three states it.
ColorDescription resolve(const AVFrame& picture, const OutputFormat& format,
                         const ColorDescription& container) {
    auto pick = [](int own, int output, int fallback, int unspecified) {
        if (own != unspecified)
            return own;
        if (output != unspecified)
            return output;
        return fallback;
    };
    ColorDescription out;
    int output_range = format.color.range;
    // A YUVJ format implies full range, so it fills in for a range the decoder leaves unspecified.
    // A range set on the picture itself still wins.
    if (output_range == 0 && is_full_range_8bit_ycbcr(format.pixel_format))
        output_range = 2;
    // The last argument is the code for "unspecified", which is 0 for the range but 2 for the
    // other three.
    out.range = pick(picture.color_range, output_range, container.range, 0);
    out.primaries = pick(picture.color_primaries, format.color.primaries, container.primaries, 2);
    out.transfer = pick(picture.color_trc, format.color.transfer, container.transfer, 2);
    out.matrix = pick(picture.colorspace, format.color.matrix, container.matrix, 2);
    return out;
}

// The bytes that follow `data` inside the picture's buffers; 0 when it lies in none of them.
std::uint64_t bytes_available(const AVFrame& picture, const std::uint8_t* data) {
    // Planes may share one buffer or have one each, so the buffer holding `data` has to be
    // searched for. With a 1000-byte buffer and `data` 200 bytes into it, the answer is 800.
    for (const AVBufferRef* buffer : picture.buf) {
        if (buffer == nullptr || buffer->data == nullptr)
            continue;
        const auto begin = reinterpret_cast<std::uintptr_t>(buffer->data);
        const auto end = begin + buffer->size;
        const auto at = reinterpret_cast<std::uintptr_t>(data);
        if (at >= begin && at < end)
            return end - at;
    }
    return 0;
}

// Rounds halves away from zero, so 127.5 becomes 128. The clamp must come before the cast, because
// casting a float that does not fit in a byte is undefined.
std::uint8_t to_byte(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

// Maps each possible sample code to its 8-bit full-range value. Limited 10-bit luma has a step of
// 4 and a divisor of 219: code 64 gives (16 - 16) = 0 and code 940 gives 219 * 255 / 219 = 255.
// Neutral chroma, code 512 with divisor 224, gives 127.5 and rounds to 128. Codes outside the
// limited range are clamped by to_byte. `bits` must be at least 8 for the shift below.
std::vector<std::uint8_t> value_table(unsigned bits, bool full, float divisor) {
    const std::uint32_t count = 1u << bits;
    std::vector<std::uint8_t> table(count);
    const float max = static_cast<float>(count - 1);
    const float step = static_cast<float>(1u << (bits - 8));
    for (std::uint32_t s = 0; s < count; ++s) {
        const float sample = static_cast<float>(s);
        table[s] =
            to_byte(full ? sample * 255.0f / max : (sample / step - 16.0f) * 255.0f / divisor);
    }
    return table;
}

} // namespace

// Caches one pair of index tables per plane, since chroma planes can be smaller than the first.
// The output size is fixed for the converter's life, so the plane size alone decides whether the
// tables still fit.
const AnalysisImageConverter::PlaneTables&
AnalysisImageConverter::plane_tables(int plane, std::uint64_t plane_width,
                                     std::uint64_t plane_height) {
    PlaneTables& t = planes_[plane];
    if (t.plane_width == plane_width && t.plane_height == plane_height && !t.rows.empty())
        return t;
    t.plane_width = plane_width;
    t.plane_height = plane_height;
    // The source sample nearest the centre of each output pixel.
    t.rows.resize(height_);
    // Reducing 1080 rows to 270 gives 1 * 1080 / 540 = 2 for the first row and 539 * 1080 / 540 =
    // 1078 for the last. As 2y + 1 is less than twice the output height, the index stays below the
    // plane height.
    for (std::uint64_t y = 0; y < height_; ++y)
        t.rows[y] = (2 * y + 1) * plane_height / (2 * height_);
    t.columns.resize(width_);
    for (std::uint64_t x = 0; x < width_; ++x)
        t.columns[x] = (2 * x + 1) * plane_width / (2 * width_);
    return t;
}

// Holds a single set of tables, so the returned reference shows new contents after a call with
// other arguments. RGB uses the 219 divisor for all three planes, because B and R span the same
// limited range as G.
const AnalysisImageConverter::ValueTables&
AnalysisImageConverter::value_tables(unsigned bits, bool full, bool rgb) {
    if (!values_.first.empty() && values_.bits == bits && values_.full == full &&
        values_.rgb == rgb)
        return values_;
    values_.bits = bits;
    values_.full = full;
    values_.rgb = rgb;
    values_.first = value_table(bits, full, 219.0f);
    values_.other = value_table(bits, full, rgb ? 219.0f : 224.0f);
    return values_;
}

// Returns the planes one after another, `width_ * height_` bytes each, without padding. A picture
// that cannot be converted gives an error and no partial image.
Result<std::vector<std::uint8_t>>
AnalysisImageConverter::convert(const AVFrame& picture, const OutputFormat& format,
                                const ColorDescription& container) {
    if (format.pixel_format < 0)
        return fail("The decoder did not report its pixel format.");
    const int pixel_format = format.pixel_format;
    const ColorDescription color = resolve(picture, format, container);

    // Matrix 0 means the planes hold G, B, R. XYZ primaries and transfer 17 (ST 428) would need
    // a conversion of their own.
    const bool plain_rgb_color = color.transfer != 17 && color.primaries != 10;
    bool rgb = false;
    // Matrix 0 can also arrive with a format named as YCbCr. It is accepted at 4:4:4 only, since
    // the RGB pass needs three full-size planes.
    if (color.matrix == 0) {
        if (!plain_rgb_color || !(is_planar_444_ycbcr(pixel_format) || is_planar_gbr(pixel_format)))
            return fail(kColorFormatNeedsFfmpeg);
        rgb = true;
    } else if (is_planar_gbr(pixel_format)) {
        if (!plain_rgb_color)
            return fail(kColorFormatNeedsFfmpeg);
        rgb = true;
    }

    const auto layout = layout_of(pixel_format);
    if (!layout) {
        const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(pixel_format));
        return fail(std::string("Unsupported format ") +
                    (name ? name : std::to_string(pixel_format).c_str()));
    }
    // An unspecified range is read as full for RGB and as limited for YCbCr.
    const bool full = color.range == 2 || (color.range == 0 && rgb);

    if (!format.width)
        return fail("No frame width");
    if (!format.height)
        return fail("No frame height");
    int plane_count = 0;
    for (const std::uint8_t* data : picture.data)
        plane_count += data != nullptr;
    // A fourth plane, such as alpha, is refused as well as a missing one.
    if (plane_count != 3 || picture.data[0] == nullptr || picture.data[1] == nullptr ||
        picture.data[2] == nullptr)
        return fail("Expected exactly three planes");

    // A negative size becomes 0 here, which the plane check below rejects, instead of wrapping to
    // a huge unsigned number.
    const std::uint64_t width = picture.width > 0 ? std::uint64_t(picture.width) : 0;
    const std::uint64_t height = picture.height > 0 ? std::uint64_t(picture.height) : 0;
    const std::uint64_t bytes_per_sample = layout->bits > 8 ? 2 : 1;
    const ValueTables& values = value_tables(layout->bits, full, rgb);
    const std::uint64_t out_plane = width_ * height_;
    std::vector<std::uint8_t> image(out_plane * 3);

    for (int k = 0; k < 3; ++k) {
        std::uint64_t plane_width = width;
        std::uint64_t plane_height = height;
        if (k > 0 && layout->chroma != Chroma::Full444) {
            // Subsampled planes round up, so a picture 1919 samples wide has 960 chroma columns.
            plane_width = (width + 1) / 2;
            if (layout->chroma == Chroma::Sub420)
                plane_height = (height + 1) / 2;
        }
        // A negative line size, used for pictures stored bottom-up, is refused because the row
        // offsets below are unsigned.
        const int linesize = picture.linesize[k];
        if (plane_width == 0 || plane_height == 0 || linesize < 0 ||
            std::uint64_t(linesize) < plane_width * bytes_per_sample)
            return fail(kInvalidPlanes);
        const std::uint64_t stride = std::uint64_t(linesize);
        // The division rules out overflow in `stride * plane_height`. The stride cannot be 0 here,
        // since it is at least as large as a non-empty row.
        if (plane_height > std::numeric_limits<std::uint64_t>::max() / stride ||
            bytes_available(picture, picture.data[k]) < stride * plane_height)
            return fail(kInvalidPlanes);

        const PlaneTables& tables = plane_tables(k, plane_width, plane_height);
        const std::vector<std::uint8_t>& table = k == 0 ? values.first : values.other;
        const std::uint64_t top = table.size() - 1;
        std::uint8_t* out = image.data() + out_plane * k;
        const std::uint64_t* columns = tables.columns.data();
        const std::uint8_t* lookup = table.data();
        // The number of bytes from the first to the last sampled column, which bounds the
        // prefetching for a row.
        const std::uint64_t span =
            width_ ? (columns[width_ - 1] - columns[0] + 1) * bytes_per_sample : 0;
        for (std::uint64_t y = 0; y < height_; ++y) {
            const std::uint8_t* row = picture.data[k] + tables.rows[y] * stride;
            // The rows lie far apart in a large picture: ask for the next one while this one is
            // sampled, so the loads below do not each wait for memory.
            if (y + 1 < height_) {
                const std::uint8_t* next =
                    picture.data[k] + tables.rows[y + 1] * stride + columns[0] * bytes_per_sample;
                for (std::uint64_t at = 0; at < span; at += 64)
                    __builtin_prefetch(next + at);
            }
            if (bytes_per_sample == 1) {
                for (std::uint64_t x = 0; x < width_; ++x)
                    out[x] = lookup[row[columns[x]]];
            } else {
                for (std::uint64_t x = 0; x < width_; ++x) {
                    const std::uint8_t* at = row + 2 * columns[x];
                    // Joining the two bytes by hand works on any host byte order and needs no
                    // aligned address.
                    const std::uint64_t s = std::uint64_t(at[0]) | std::uint64_t(at[1]) << 8;
                    // A 10-bit sample sits in a 16-bit word that could hold more than 1023, so the
                    // index is capped at the table's last entry.
                    out[x] = lookup[std::min(s, top)];
                }
            }
            out += width_;
        }
    }

    // The three inputs are read before any is overwritten, as the pass works in place. Full red
    // (255, 0, 0) has luma 76.245 and becomes Y 76, Cb 85 and Cr 255, the last clamped from 256.
    // Grey gives 128 for both chroma values.
    if (rgb) {
        std::uint8_t* g = image.data();
        std::uint8_t* b = g + out_plane;
        std::uint8_t* r = b + out_plane;
        for (std::uint64_t i = 0; i < out_plane; ++i) {
            const float red = r[i];
            const float green = g[i];
            const float blue = b[i];
            const float luma = 0.299f * red + 0.587f * green + 0.114f * blue;
            g[i] = to_byte(luma);
            b[i] = to_byte((blue - luma) / 1.772f + 128.0f);
            r[i] = to_byte((red - luma) / 1.402f + 128.0f);
        }
    }
    return image;
}

} // namespace qc::video

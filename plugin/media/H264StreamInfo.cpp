/*
 * Pulls picture size, pixel aspect and colour from an H.264 Annex B buffer without decoding it.
 * readH264StreamInfo splits the buffer at start codes and notes the first sequence parameter set
 * and whether a picture parameter set and a slice appear. readSequenceParameterSet runs only when
 * all three are found. It strips emulation prevention bytes and reads the fields in the standard's
 * order through BitReader, skipping those it does not need. It writes into a copy that replaces
 * the caller's parameters only when no read ran past the end.
 */
#include "H264StreamInfo.h"

#include <algorithm>
#include <iterator>
#include <vector>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/pixdesc.h>
}

// The syntax read here is that of the sequence parameter set and its video usability
// information in ITU-T H.264, sections 7.3.2.1.1 and E.1.1.

namespace {

// nal_unit_type values of a non-IDR slice, an IDR slice and the sequence and picture parameter
// sets.
constexpr int kNalSlice = 1;
constexpr int kNalIdrSlice = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
// The aspect_ratio_idc after which the sample's width and height follow as two 16-bit numbers.
constexpr int kExtendedSar = 255;
// Past any level's picture size (16 pixels a macroblock): a number beyond it is garbage.
constexpr uint32_t kMaxMbs = 2048;

// Sample aspect ratios of aspect_ratio_idc 1 to 16 (Table E-1).
constexpr AVRational kSarTable[] = {{0, 1},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                    {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                    {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};

// Reads bits of a NAL unit's payload with its emulation prevention bytes removed. Reading past
// the end sets `overrun` and gives zeros, so a cut unit is refused once, at the end.
class BitReader
{
public:
    explicit BitReader(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    bool overrun() const { return m_bOverrun; }

    // Most significant bit first: bits(3) over 101 gives 5.
    uint32_t bits(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 1 | bit();
        return value;
    }

    bool flag() { return bit() != 0; }

    // ue(v): exponential-Golomb code.
    uint32_t ue()
    {
        int zeros = 0;
        // Counts zeros up to the first one; more than 31 would shift past 32 bits, so it counts as
        // an overrun.
        while (!bit() && !m_bOverrun) {
            if (++zeros > 31) {
                m_bOverrun = true;
                return 0;
            }
        }
        // Example: 00111 has two zeros and then 11, so the value is 3 + 3 = 6.
        return ((uint32_t(1) << zeros) - 1) + bits(zeros);
    }

    // se(v): signed exponential-Golomb code.
    int64_t se()
    {
        const int64_t code = ue();
        // Odd codes are positive: 1 gives 1, 2 gives -1 and 3 gives 2; 64 bits hold the largest
        // code without overflow.
        return code & 1 ? (code + 1) / 2 : -(code / 2);
    }

private:
    uint32_t bit()
    {
        // m_nBit counts from the payload's first bit; past the end, the read gives 0 and marks an
        // overrun.
        if (m_nBit >= m_bytes.size() * 8) {
            m_bOverrun = true;
            return 0;
        }
        const uint32_t value = (m_bytes[m_nBit / 8] >> (7 - m_nBit % 8)) & 1;
        ++m_nBit;
        return value;
    }

    std::vector<uint8_t> m_bytes;
    size_t m_nBit = 0;
    bool m_bOverrun = false;
};

// The NAL unit's payload without its header byte and emulation prevention bytes.
std::vector<uint8_t> payloadOf(const uint8_t* nal, int length)
{
    std::vector<uint8_t> payload;
    payload.reserve(length);
    int zeros = 0;
    // Starts at 1 to drop the header byte.
    for (int i = 1; i < length; ++i) {
        // A 3 after two zero bytes is an emulation prevention byte: 00 00 03 01 becomes 00 00 01,
        // and the count restarts so that 00 00 03 00 00 03 loses both.
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        payload.push_back(nal[i]);
    }
    return payload;
}

void skipScalingList(BitReader& reader, int size)
{
    int last = 8;
    int next = 8;
    // Each entry is a delta from the last; once a scale comes out 0, no more deltas are coded, so
    // reading stops.
    for (int j = 0; j < size && next != 0; ++j) {
        // The double modulo keeps negatives in 0 to 255: last 8 with delta -8 gives 0 and ends the
        // list.
        next = int(((last + reader.se()) % 256 + 256) % 256);
        last = next == 0 ? last : next;
    }
}

bool hasChromaFormat(uint32_t profile)
{
    // profile_idc values whose sets carry chroma_format_idc, the bit depths and scaling matrices.
    static const uint32_t profiles[] = {44,  83,  86,  100, 110, 118, 122,
                                        128, 134, 135, 138, 139, 144, 244};
    return std::find(std::begin(profiles), std::end(profiles), profile) != std::end(profiles);
}

void readVideoUsability(BitReader& reader, AVCodecParameters* parameters)
{
    if (reader.flag()) { // aspect_ratio_info_present_flag
        const uint32_t idc = reader.bits(8);
        // idc 0, reserved codes 17 to 254 and zero extended values leave the aspect unset.
        AVRational sar{0, 1};
        if (idc == kExtendedSar) {
            sar.num = int(reader.bits(16));
            sar.den = int(reader.bits(16));
        } else if (idc < sizeof(kSarTable) / sizeof(kSarTable[0])) {
            sar = kSarTable[idc];
        }
        if (sar.num > 0 && sar.den > 0)
            parameters->sample_aspect_ratio = sar;
    }
    // Only overscan_appropriate_flag follows, and it is not needed.
    if (reader.flag()) // overscan_info_present_flag
        reader.flag();
    if (!reader.flag()) // video_signal_type_present_flag
        return;
    reader.bits(3); // video_format
    // video_full_range_flag picks full or limited range.
    parameters->color_range = reader.flag() ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (!reader.flag()) // colour_description_present_flag
        return;
    // The colour enums of the FFmpeg library use the codes the set carries, so each byte maps
    // straight across.
    const auto primaries = AVColorPrimaries(reader.bits(8));
    const auto transfer = AVColorTransferCharacteristic(reader.bits(8));
    const auto matrix = AVColorSpace(reader.bits(8));
    // Codes the standard reserves mean nothing, as the decoder takes them.
    parameters->color_primaries =
        av_color_primaries_name(primaries) ? primaries : AVCOL_PRI_UNSPECIFIED;
    parameters->color_trc = av_color_transfer_name(transfer) ? transfer : AVCOL_TRC_UNSPECIFIED;
    parameters->color_space = av_color_space_name(matrix) ? matrix : AVCOL_SPC_UNSPECIFIED;
}

bool readSequenceParameterSet(const uint8_t* nal, int length, AVCodecParameters* parameters)
{
    BitReader reader(payloadOf(nal, length));
    const uint32_t profile = reader.bits(8);
    reader.bits(16); // constraint flags and level_idc
    reader.ue();     // seq_parameter_set_id
    uint32_t chromaFormat = 1;
    bool separateColourPlanes = false;
    if (hasChromaFormat(profile)) {
        chromaFormat = reader.ue();
        // chroma_format_idc above 3 names no format.
        if (chromaFormat > 3)
            return false;
        if (chromaFormat == 3)
            separateColourPlanes = reader.flag();
        reader.ue();         // bit_depth_luma_minus8
        reader.ue();         // bit_depth_chroma_minus8
        reader.flag();       // qpprime_y_zero_transform_bypass_flag
        if (reader.flag()) { // seq_scaling_matrix_present_flag
            // 4:4:4 adds four 8x8 lists; the first six lists are 4x4 with 16 entries, the rest 8x8
            // with 64.
            const int lists = chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                if (reader.flag())
                    skipScalingList(reader, i < 6 ? 16 : 64);
            }
        }
    }
    reader.ue(); // log2_max_frame_num_minus4
    const uint32_t pocType = reader.ue();
    if (pocType == 0) {
        reader.ue(); // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        reader.flag(); // delta_pic_order_always_zero_flag
        reader.se();   // offset_for_non_ref_pic
        reader.se();   // offset_for_top_to_bottom_field
        const uint32_t cycle = reader.ue();
        // The standard allows at most 255 offsets; a larger count is refused before the loop.
        if (cycle > 255)
            return false;
        for (uint32_t i = 0; i < cycle; ++i)
            reader.se();
    }
    reader.ue();   // max_num_ref_frames
    reader.flag(); // gaps_in_frame_num_value_allowed_flag
    // Both sizes are coded minus one.
    const uint32_t widthInMbs = reader.ue() + 1;
    const uint32_t heightInMapUnits = reader.ue() + 1;
    const bool frameMbsOnly = reader.flag();
    if (!frameMbsOnly)
        reader.flag();               // mb_adaptive_frame_field_flag
    reader.flag();                   // direct_8x8_inference_flag
    uint32_t crop[4] = {0, 0, 0, 0}; // left, right, top, bottom
    if (reader.flag()) {
        for (uint32_t& offset : crop)
            offset = reader.ue();
    }
    const bool vui = reader.flag();
    // A set cut short before here, or sizes past kMaxMbs, is refused before any size is computed.
    if (reader.overrun() || widthInMbs > kMaxMbs || heightInMapUnits > kMaxMbs)
        return false;

    // Without frame_mbs_only, a map unit is a pair of field macroblocks, so the height and
    // vertical crop unit double.
    const uint32_t fieldFactor = frameMbsOnly ? 1 : 2;
    const bool monochrome = separateColourPlanes || chromaFormat == 0;
    // Crop offsets count chroma samples: 4:2:0 uses 2 pixels each way, 4:2:2 only across, and
    // 4:4:4 and monochrome use 1.
    const uint32_t cropUnitX = monochrome || chromaFormat == 3 ? 1 : 2;
    const uint32_t cropUnitY = (monochrome || chromaFormat != 1 ? 1 : 2) * fieldFactor;
    const int64_t codedWidth = int64_t(widthInMbs) * 16;
    // Example: 120 by 68 macroblocks code 1920x1088; a bottom crop of 4 in 4:2:0 frame coding
    // removes 8 rows, giving 1920x1080.
    const int64_t codedHeight = int64_t(heightInMapUnits) * 16 * fieldFactor;
    // 64-bit arithmetic keeps offsets up to 2^32 from overflowing; an oversized crop goes
    // non-positive and falls back to the coded size.
    const int64_t width = codedWidth - int64_t(cropUnitX) * (int64_t(crop[0]) + crop[1]);
    const int64_t height = codedHeight - int64_t(cropUnitY) * (int64_t(crop[2]) + crop[3]);
    // A cropping that leaves nothing is ignored, as decoders do.
    const bool cropFits = width > 0 && height > 0;
    // The copy keeps fields the set does not carry, and the caller's struct changes only on
    // success.
    AVCodecParameters read = *parameters;
    read.width = int(cropFits ? width : codedWidth);
    read.height = int(cropFits ? height : codedHeight);
    // Cleared so that an aspect from an earlier stream does not survive a set that gives none.
    read.sample_aspect_ratio = AVRational{0, 1};
    if (vui)
        readVideoUsability(reader, &read);
    // The video usability part can also run past the end.
    if (reader.overrun())
        return false;
    *parameters = read;
    return true;
}

// Length of the start code at `i` (3 or 4), 0 when none starts there.
int startCodeAt(const uint8_t* data, int length, int i)
{
    // The 3-byte form is tried first; at 00 00 00 01 it fails on the third byte, and the 4-byte
    // form matches.
    if (i + 3 <= length && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
        return 3;
    if (i + 4 <= length && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1)
        return 4;
    return 0;
}

} // namespace

bool readH264StreamInfo(const uint8_t* data, int length, AVCodecParameters* parameters)
{
    const uint8_t* sps = nullptr;
    int spsLength = 0;
    bool pps = false;
    bool slice = false;
    // Bytes that begin no start code are skipped one at a time.
    for (int i = 0; i < length;) {
        const int startCode = startCodeAt(data, length, i);
        if (startCode == 0) {
            ++i;
            continue;
        }
        const int begin = i + startCode;
        int end = begin;
        // A unit ends where the next start code begins, so the leading zero of a 4-byte code is
        // not part of it.
        while (end < length && startCodeAt(data, length, end) == 0)
            ++end;
        // Back-to-back start codes give an empty unit, which is skipped.
        if (begin < end) {
            // The low five bits of the header byte are nal_unit_type: 0x67 gives 7, 0x68 gives 8
            // and 0x65 gives 5.
            const int type = data[begin] & 0x1F;
            // Only the first sequence parameter set is kept.
            if (type == kNalSps && !sps) {
                sps = data + begin;
                spsLength = end - begin;
            }
            pps = pps || type == kNalPps;
            slice = slice || type == kNalSlice || type == kNalIdrSlice;
        }
        i = end;
    }
    // The set is parsed only when all three kinds were found.
    return sps && pps && slice && readSequenceParameterSet(sps, spsLength, parameters);
}

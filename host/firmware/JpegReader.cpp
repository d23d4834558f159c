#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "LogoFiles.h"
#include "RegularFile.h"

namespace {

struct JpegErrorManager {
    jpeg_error_mgr library;
    std::jmp_buf jump;
};

// libjpeg's own handler ends the process; this one returns to the reader instead.
[[noreturn]] void ReturnToReader(j_common_ptr decoder)
{
    std::longjmp(reinterpret_cast<JpegErrorManager*>(decoder->err)->jump, 1);
}

struct JpegProgress {
    jpeg_progress_mgr library;
    const DecodeGiveUp* giveUp;
};

// Called by libjpeg as it goes (per row, per scan of a multi-scan file): a decode the caller
// gives up on returns to the reader like an error.
void AskWhetherToGoOn(j_common_ptr decoder)
{
    const DecodeGiveUp& giveUp = *reinterpret_cast<JpegProgress*>(decoder->progress)->giveUp;
    if (giveUp())
        std::longjmp(reinterpret_cast<JpegErrorManager*>(decoder->err)->jump, 1);
}

// Everything the decoder touches lives here, outside the frame that libjpeg jumps back to.
struct JpegDecode {
    jpeg_decompress_struct decoder{};
    JpegErrorManager error{};
    JpegProgress progress{};
    std::vector<JSAMPLE> row;
    std::unique_ptr<DecodedImage> image;
};

uint16_t PackPixel(const JSAMPLE* pixel, J_COLOR_SPACE space, int format)
{
    if (space != JCS_CMYK)
        return RgbToPixel16(format, pixel[0], pixel[1], pixel[2]);
    // Adobe writes CMYK inverted, which is what libjpeg hands out.
    const int black = pixel[3];
    return RgbToPixel16(format, pixel[0] * black / 255, pixel[1] * black / 255,
                        pixel[2] * black / 255);
}

bool Decode(JpegDecode& job, FILE* file, int format, const DecodeGiveUp& giveUp)
{
    jpeg_decompress_struct& decoder = job.decoder;
    decoder.err = jpeg_std_error(&job.error.library);
    job.error.library.error_exit = ReturnToReader;
    if (setjmp(job.error.jump))
        return false;

    jpeg_create_decompress(&decoder);
    if (giveUp) {
        job.progress.library.progress_monitor = AskWhetherToGoOn;
        job.progress.giveUp = &giveUp;
        decoder.progress = &job.progress.library;
    }
    jpeg_stdio_src(&decoder, file);
    jpeg_read_header(&decoder, TRUE);
    // libjpeg turns every colour space into RGB except four-component ones, which come out as
    // CMYK and are converted here.
    const bool fourComponents =
        decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK;
    decoder.out_color_space = fourComponents ? JCS_CMYK : JCS_RGB;
    if (uint64_t(decoder.image_width) * decoder.image_height > kMaxDecodedPixels)
        return false;
    jpeg_start_decompress(&decoder);

    const int width = int(decoder.output_width);
    const int height = int(decoder.output_height);
    job.row.resize(size_t(width) * size_t(decoder.output_components));
    job.image = std::make_unique<DecodedImage>();
    DecodedImage& image = *job.image;
    image.width = width & ~1;
    image.height = height;
    image.format = format;
    image.pitch = width * 2;
    image.planes = 1;
    image.pixels.assign(size_t(width) * size_t(height), 0);

    while (decoder.output_scanline < decoder.output_height) {
        JSAMPROW row = job.row.data();
        const size_t y = decoder.output_scanline;
        if (jpeg_read_scanlines(&decoder, &row, 1) != 1)
            break;
        uint16_t* out = image.pixels.data() + y * size_t(width);
        for (int x = 0; x < width; ++x)
            out[x] = PackPixel(row + size_t(x) * size_t(decoder.output_components),
                               decoder.out_color_space, format);
    }
    jpeg_finish_decompress(&decoder);
    return true;
}

} // namespace

std::unique_ptr<DecodedImage> LoadJpegFile(const char* path, int format, const DecodeGiveUp& giveUp)
{
    // A pipe or a device is no picture, and would hold the reader until someone writes to it.
    FILE* file = path ? OpenRegularStream(path) : nullptr;
    if (!file) {
        fprintf(stderr, "open %s failed\n", path ? path : "");
        return nullptr;
    }
    JpegDecode job;
    const bool decoded = Decode(job, file, format, giveUp);
    jpeg_destroy_decompress(&job.decoder);
    fclose(file);
    return decoded ? std::move(job.image) : nullptr;
}

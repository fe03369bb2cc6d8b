#pragma once

// libjpeg-turbo on its own, without any code of ours: encoding pixels (with chosen marker
// segments) or coefficients into memory and decoding, scaled, from memory. An independent oracle for the tests
// and the anchor of the benchmarks. libjpeg reports errors by a long jump, so the functions that
// arm it hold only plain data; their outputs are malloc'd blocks the caller frees.

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace quarn::testing::jpegalone {

struct Marker {
    int code;  // JPEG_APP0 + n
    std::vector<unsigned char> payload;
};

struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

inline void onError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1);
}

inline void quiet(j_common_ptr, int) {}

// The frames libjpeg jumps back into hold only plain data.
struct EncodeJob {
    const unsigned char* pixels;
    unsigned width, height;
    int components;
    J_COLOR_SPACE space;
    int quality;
    const Marker* markers;
    std::size_t markerCount;
    unsigned char* out;  // malloc'd by jpeg_mem_dest
    unsigned long size;
    bool progressive = false;
    bool subsampled = true;  // false: full-resolution chroma (4:4:4) for three components
    const jpeg_scan_info* scans = nullptr;  // a scan script of scanCount scans instead of the default
    int scanCount = 0;
    bool arithmetic = false;  // arithmetic instead of Huffman coding
    unsigned restartInterval = 0;  // MCUs between restart markers; 0: none
};

inline bool encodeRaw(EncodeJob* job) {
    jpeg_compress_struct cinfo;
    Errors errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = onError;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &job->out, &job->size);
    cinfo.image_width = job->width;
    cinfo.image_height = job->height;
    cinfo.input_components = job->components;
    cinfo.in_color_space = job->space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job->quality, TRUE);
    if (job->progressive) {
        jpeg_simple_progression(&cinfo);
    }
    if (!job->subsampled) {
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
    }
    if (job->scans != nullptr) {
        cinfo.scan_info = job->scans;
        cinfo.num_scans = job->scanCount;
    }
    cinfo.arith_code = job->arithmetic ? TRUE : FALSE;
    cinfo.restart_interval = job->restartInterval;
    jpeg_start_compress(&cinfo, TRUE);
    for (std::size_t i = 0; i < job->markerCount; ++i) {
        jpeg_write_marker(&cinfo, job->markers[i].code, job->markers[i].payload.data(),
                          static_cast<unsigned>(job->markers[i].payload.size()));
    }
    const std::size_t stride = std::size_t{job->width} * job->components;
    while (cinfo.next_scanline < cinfo.image_height) {
        auto row = const_cast<JSAMPROW>(job->pixels + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// A picture given by its coefficients: every block of every component holds `value` at the
// coefficient `coefficient` (in natural order) and zeros elsewhere, with quantisation steps of 1,
// full-resolution components (1 grey, 3 YCbCr), written by jpeg_write_coefficients with the scan
// script. With a dcSwing, the DC coefficients instead alternate between +dcSwing and -dcSwing from
// block to block in coding order, so that every DC difference after the first is 2 * dcSwing in
// size.
struct CoefficientJob {
    unsigned width, height;
    int components;
    int coefficient;
    JCOEF value;
    const jpeg_scan_info* scans;
    int scanCount;
    bool arithmetic;
    unsigned char* out;  // malloc'd by jpeg_mem_dest
    unsigned long size;
    JCOEF dcSwing = 0;
};

inline bool encodeCoefficientsRaw(CoefficientJob* job) {
    jpeg_compress_struct cinfo;
    Errors errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = onError;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &job->out, &job->size);
    cinfo.image_width = job->width;
    cinfo.image_height = job->height;
    cinfo.input_components = job->components;
    cinfo.in_color_space = job->components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    jpeg_set_defaults(&cinfo);
    unsigned int steps[DCTSIZE2];
    for (unsigned int& step : steps) {
        step = 1;
    }
    jpeg_add_quant_table(&cinfo, 0, steps, 100, TRUE);
    jvirt_barray_ptr arrays[MAX_COMPONENTS];
    const JDIMENSION columns = (job->width + DCTSIZE - 1) / DCTSIZE;
    const JDIMENSION rows = (job->height + DCTSIZE - 1) / DCTSIZE;
    for (int c = 0; c < job->components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
        cinfo.comp_info[c].quant_tbl_no = 0;
        arrays[c] = (*cinfo.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, TRUE,
                                                       columns, rows, 1);
    }
    cinfo.scan_info = job->scans;
    cinfo.num_scans = job->scanCount;
    cinfo.arith_code = job->arithmetic ? TRUE : FALSE;
    jpeg_write_coefficients(&cinfo, arrays);
    for (int c = 0; c < job->components; ++c) {
        for (JDIMENSION row = 0; row < rows; ++row) {
            JBLOCKARRAY blocks = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c],
                                                                  row, 1, TRUE);
            for (JDIMENSION column = 0; column < columns; ++column) {
                for (JCOEF& coefficient : blocks[0][column]) {
                    coefficient = 0;
                }
                blocks[0][column][job->coefficient] = job->value;
                if (job->dcSwing != 0) {
                    const bool even = (std::size_t{row} * columns + column) % 2 == 0;
                    blocks[0][column][0] = static_cast<JCOEF>(even ? job->dcSwing : -job->dcSwing);
                }
            }
        }
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

struct DecodeJob {
    const unsigned char* data;
    std::size_t size;
    unsigned denominator;
    J_COLOR_SPACE space;
    unsigned char* out;  // malloc'd here
    unsigned width, height;
    int components;
};

inline bool decodeRaw(DecodeJob* job) {
    jpeg_decompress_struct cinfo;
    Errors errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = onError;
    errors.pub.emit_message = quiet;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, job->data, job->size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = job->denominator;
    cinfo.out_color_space = job->space;
    jpeg_start_decompress(&cinfo);
    job->width = cinfo.output_width;
    job->height = cinfo.output_height;
    job->components = cinfo.output_components;
    const std::size_t stride = std::size_t{job->width} * job->components;
    job->out = static_cast<unsigned char*>(std::malloc(stride * job->height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = job->out + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace quarn::testing::jpegalone

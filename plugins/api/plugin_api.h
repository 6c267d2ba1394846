/* The binary contract between the program and its plug-in libraries.
 *
 * Plain C so that a plug-in can be built apart from the program with any
 * compiler of the platform. Every table starts with an 8-byte header
 * (struct_size, api_minor) followed by 8-byte function pointers; a null slot
 * means the function is not provided. New slots only ever go at the end.
 * No exception crosses this interface: failures are a PluginStatus plus the
 * text that get_last_error returns. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Interface version: the host accepts major 1 and hands minor 2 to every getter. */
#define PLUGIN_API_MAJOR 1u
#define PLUGIN_API_MINOR 2u

/* The two exports of a plug-in library are the only symbols it makes visible. */
#if defined(_WIN32)
#define PLUGIN_EXPORT __declspec(dllexport)
#else
#define PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

/* Result of every plug-in operation that can fail. */
typedef int32_t PluginStatus;
enum {
    PLUGIN_OK = 0,
    PLUGIN_INVALID_ARGUMENT = 1, /* null pointer, bad table, bad value */
    PLUGIN_UNSUPPORTED = 2,      /* an option, codec or feature the plug-in cannot handle */
    PLUGIN_BUSY = 3,             /* e.g. a camera that is already running */
    PLUGIN_FAILED = 4,           /* attempted and did not succeed */
    PLUGIN_CANCELLED = 5,        /* a file scan stopped through its cancel word */
    PLUGIN_EXCEPTION = 6,        /* exception caught inside the plug-in */
    PLUGIN_END_OF_STREAM = 7     /* only from a video reader's read_frame; not a failure */
};

/* Log levels of the application logger, as passed to PluginLogFn. */
enum {
    PLUGIN_LOG_TRACE = 0,
    PLUGIN_LOG_DEBUG = 1,
    PLUGIN_LOG_INFO = 2,
    PLUGIN_LOG_WARN = 3,
    PLUGIN_LOG_ERROR = 4,
    PLUGIN_LOG_CRITICAL = 5
};

/* Option type codes and flag bits of PluginOptionDescriptor. */
enum {
    PLUGIN_OPTION_BOOL = 0,
    PLUGIN_OPTION_INT = 1,
    PLUGIN_OPTION_NUMBER = 2,
    PLUGIN_OPTION_STRING = 3,
    PLUGIN_OPTION_ENUM = 4,
    PLUGIN_OPTION_TEXT = 5
};
enum { PLUGIN_OPTION_FLAG_ADVANCED = 1u, PLUGIN_OPTION_FLAG_READ_ONLY = 2u };

/* Frame codes handed to FrameCallback and to a detector's next_frame. */
enum {
    FRAME_FORMAT_BGR24 = 0, /* B, G, R; stride >= 3 * width */
    FRAME_FORMAT_UYVY = 1,  /* U, Y0, V, Y1 */
    FRAME_FORMAT_MJPEG = 2, /* one JPEG image; stride carries its byte length */
    FRAME_FORMAT_YUY2 = 3,  /* Y0, U, Y1, V */
    FRAME_FORMAT_GRAY8 = 4
};
/* A live camera ORs this into a frame's code when it withheld the pictures
 * just before it, or parts of them (damaged in transit), or when the frame is
 * a stream's first: the frame is not to be compared with the one before.
 * Hosts clear it before reading the code. */
#define FRAME_FLAG_RESUMED 0x100u
/* A live camera ORs this into a frame's code when the picture went on but
 * changed over much of it at once, as damage the decoder did not flag does,
 * or was decoded from data that arrived with a gap in it: a short track
 * beside it is not to be trusted. Hosts clear it before reading the code. */
#define FRAME_FLAG_UNSETTLED 0x200u
/* Every mark a live camera may OR into a frame's code. */
#define FRAME_FLAG_MARKS (FRAME_FLAG_RESUMED | FRAME_FLAG_UNSETTLED)

/* Called from any plug-in thread, also concurrently; `message` is borrowed for the call. */
typedef void (*PluginLogFn)(void* user, int level, const char* message);

/* Called on the plug-in's capture thread (or inside scan_file on the caller's
 * thread); the bytes are valid during the call only. */
typedef void (*FrameCallback)(void* user, const uint8_t* data, int32_t stride, int32_t width, int32_t height,
                              int32_t format);

/* Called on the scanning thread with a fraction from 0 to 1. */
typedef void (*ScanProgressCallback)(void* user, float fraction);

/* One option a plug-in offers; the array and its texts are static data of the library. */
typedef struct PluginOptionDescriptor {
    const char* key;
    const char* label; /* null: the key is shown */
    uint32_t type;
    uint32_t reserved0;
    const char* default_json;
    double min;
    double max;
    double step;
    const char* values_json; /* enumerations: [{"value":..,"label":..}, ...] */
    uint32_t flags;
    uint32_t reserved1;
} PluginOptionDescriptor;

/* First 8 bytes of every table. */
typedef struct PluginTableHeader {
    uint32_t struct_size; /* bytes of the table that the writer filled */
    uint32_t api_minor;   /* minor version the plug-in's table implements */
} PluginTableHeader;

/* Slots shared by every table, in this order, right after the header. */
typedef void (*PluginSetLogFn)(PluginLogFn callback, void* user);
typedef PluginStatus (*PluginCreateFn)(void** ctx_out);
typedef void (*PluginDestroyFn)(void* ctx);
typedef const char* (*PluginGetLastErrorFn)(void* ctx);
typedef PluginStatus (*PluginGetOptionsFn)(const PluginOptionDescriptor** out, uint32_t* count);

/* ---- camera ---- */

typedef struct CameraPluginApi {
    uint32_t struct_size;
    uint32_t api_minor;
    PluginSetLogFn set_log;
    PluginCreateFn create;
    PluginDestroyFn destroy;
    PluginGetLastErrorFn get_last_error;
    PluginStatus (*open)(void* ctx, const char* device, int width, int height, int fps, const char* options_json);
    void (*close)(void* ctx);
    /* callback runs on the plug-in's own thread until stop returns */
    PluginStatus (*start)(void* ctx, FrameCallback callback, void* user);
    void (*stop)(void* ctx);
    /* runs to completion on the calling thread; `cancel` is written by another host thread */
    PluginStatus (*scan_file)(void* ctx, const char* path, FrameCallback frame_callback, void* frame_user,
                              ScanProgressCallback progress_callback, void* progress_user,
                              const volatile int32_t* cancel, double* fps_out, int64_t* frame_count_out,
                              int64_t* file_time_out);
    /* returned texts are released with the same library's free_string */
    PluginStatus (*list_devices)(void* ctx, char** json_out);
    PluginStatus (*list_formats)(void* ctx, const char* device, char** json_out);
    PluginStatus (*list_controls)(void* ctx, const char* device, char** json_out);
    void (*free_string)(char* text);
    PluginGetOptionsFn get_options; /* from minor 1 */
} CameraPluginApi;

/* ---- classifier ---- */

typedef struct ClassifierBox {
    int32_t class_id; /* 0 = meteor */
    float confidence;
    float x1;
    float y1;
    float x2;
    float y2;
} ClassifierBox;

/* Zeroed by the host; the boxes stay the plug-in's until its next call on the context. */
typedef struct ClassifierOutput {
    const ClassifierBox* boxes;
    int32_t count;
    int32_t reserved;
} ClassifierOutput;

typedef struct ClassifierPluginApi {
    uint32_t struct_size;
    uint32_t api_minor;
    PluginSetLogFn set_log;
    PluginCreateFn create;
    PluginDestroyFn destroy;
    PluginGetLastErrorFn get_last_error;
    PluginStatus (*load_model)(void* ctx, const char* model_json);
    /* pixels are BGR, B first */
    PluginStatus (*detect)(void* ctx, const uint8_t* pixels, int width, int height, int stride, ClassifierOutput* out);
    PluginGetOptionsFn get_options; /* from minor 1 */
} ClassifierPluginApi;

/* ---- detector ---- */

typedef struct DetectorTrackPoint {
    int32_t x;
    int32_t y;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    double time;
    int32_t value0;
    int32_t value1;
    int32_t value2; /* brightness */
    int32_t value3;
} DetectorTrackPoint;

typedef struct DetectorFrame {
    const uint8_t* gray; /* required */
    int32_t gray_stride;
    int32_t reserved0;
    const uint8_t* bgr; /* may be null */
    int32_t bgr_stride;
    int32_t width;
    int32_t height;
    int32_t reserved1;
} DetectorFrame;

typedef struct DetectorMeteor {
    int32_t begin_x;
    int32_t begin_y;
    int32_t end_x;
    int32_t end_y;
    double event_time;
    double duration;
    double speed;
    double length;
    double pixel_speed;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    uint8_t flag_a;
    uint8_t flag_b;
    uint8_t reserved0[6];
    const DetectorTrackPoint* points;
    int32_t point_count;
    int32_t reserved1;
    const DetectorFrame* frames;
    int32_t frame_count;
    int32_t reserved2;
    double fps;
} DetectorMeteor;

/* Zeroed by the host; everything it points to stays the plug-in's until its
 * next call on the context. */
typedef struct DetectorResult {
    const DetectorMeteor* meteors;
    int32_t count;
    int32_t reserved;
} DetectorResult;

typedef struct DetectorPluginApi {
    uint32_t struct_size;
    uint32_t api_minor;
    PluginSetLogFn set_log;
    PluginCreateFn create;
    PluginDestroyFn destroy;
    PluginGetLastErrorFn get_last_error;
    PluginStatus (*configure)(void* ctx, const char* config_json, const uint8_t* mask, int mask_stride, int mask_width,
                              int mask_height);
    PluginStatus (*set_option)(void* ctx, const char* key, const char* value);
    PluginStatus (*next_frame)(void* ctx, const uint8_t* pixels, int stride, int width, int height, int format,
                               double time, DetectorResult* out);
    PluginStatus (*finish)(void* ctx, DetectorResult* out);
    void (*clear)(void* ctx);
    int (*get_input_format)(void* ctx); /* 0 gray, 1 BGR, other: as delivered */
    PluginGetOptionsFn get_options;     /* from minor 1 */
} DetectorPluginApi;

/* ---- video exporter ---- */

typedef struct VideoEventDesc {
    const char* path; /* base path without extension; the plug-in adds its own */
    double fps;
    int32_t width;
    int32_t height;
    int32_t format; /* 0 Gray8, 1 BGR */
    int32_t camera_id;
    int32_t event_id;
    int32_t reserved;
    double event_time; /* seconds since the Unix epoch */
} VideoEventDesc;

typedef struct VideoExportFrame {
    const uint8_t* data;
    int32_t stride;
    int32_t reserved;
    double time;
} VideoExportFrame;

/* Zeroed by the host; texts belong to the plug-in until its next call on the context. */
typedef struct VideoEventOutput {
    const char* path;
    const char* mime_type;
    const char* error;
} VideoEventOutput;

typedef struct VideoExporterPluginApi {
    uint32_t struct_size;
    uint32_t api_minor;
    PluginSetLogFn set_log;
    PluginCreateFn create;
    PluginDestroyFn destroy;
    PluginGetLastErrorFn get_last_error;
    PluginStatus (*configure)(void* ctx, const char* options_json);
    PluginStatus (*begin_event)(void* ctx, const VideoEventDesc* desc, VideoEventOutput* out);
    PluginStatus (*write_frame)(void* ctx, const VideoExportFrame* frame);
    PluginStatus (*end_event)(void* ctx, VideoEventOutput* out);
    void (*abort_event)(void* ctx);
    PluginGetOptionsFn get_options; /* from minor 1 */
} VideoExporterPluginApi;

/* ---- video reader ---- */

/* Zeroed by the host; pixels stay the plug-in's until its next call on the context. */
typedef struct VideoReaderFrame {
    const uint8_t* data;
    int32_t stride;
    int32_t width;
    int32_t height;
    int32_t reserved0;
    double time;    /* presentation time, seconds */
    int32_t format; /* 0: packed RGB, R first */
    int32_t reserved1;
} VideoReaderFrame;

typedef struct VideoReaderPluginApi {
    uint32_t struct_size;
    uint32_t api_minor;
    PluginSetLogFn set_log;
    PluginCreateFn create;
    PluginDestroyFn destroy;
    PluginGetLastErrorFn get_last_error;
    PluginStatus (*open)(void* ctx, const char* path, const char* options_json);
    void (*close)(void* ctx);
    PluginStatus (*read_frame)(void* ctx, VideoReaderFrame* out); /* 7 at the end */
    int (*width)(void* ctx);
    int (*height)(void* ctx);
    double (*fps)(void* ctx);
    PluginGetOptionsFn get_options; /* from minor 1 */
} VideoReaderPluginApi;

/* ---- calibration solver ---- */

/* Records of the solver calls; their layouts belong to the calibration code. */
typedef struct SfsolveObservation SfsolveObservation;
typedef struct SfsolveCatalogStar SfsolveCatalogStar;
typedef struct SfsolveMatch SfsolveMatch;
typedef struct SfsolveSolution SfsolveSolution;
typedef struct SfsolveProjectionContext SfsolveProjectionContext;
typedef struct StarResidual StarResidual;

/* Array pointers are null for empty lists; the program owns every buffer. */
typedef PluginStatus (*SfsolveSolveFn)(void* ctx, const SfsolveObservation* observations, int32_t observation_count,
                                       const SfsolveCatalogStar* stars, int32_t star_count, const SfsolveMatch* matches,
                                       int32_t match_count, double cx, double cy,
                                       const SfsolveProjectionContext* projection, SfsolveSolution* solution);

typedef struct SkyFitSolverPluginApi {
    uint32_t struct_size;
    uint32_t api_minor;
    PluginSetLogFn set_log;
    PluginCreateFn create;
    PluginDestroyFn destroy;
    PluginGetLastErrorFn get_last_error;
    PluginStatus (*configure)(void* ctx, const char* options_json);
    SfsolveSolveFn solve_pointing;
    SfsolveSolveFn solve_distortion;
    PluginStatus (*compute_residuals)(void* ctx, const SfsolveObservation* observations, int32_t observation_count,
                                      const SfsolveCatalogStar* stars, int32_t star_count, const SfsolveMatch* matches,
                                      int32_t match_count, const SfsolveSolution* solution, double cx, double cy,
                                      const SfsolveProjectionContext* projection, StarResidual* residuals,
                                      int32_t capacity, int32_t* residual_count);
    PluginStatus (*solve_photometry)(void* ctx, const SfsolveCatalogStar* stars, int32_t star_count,
                                     const SfsolveMatch* matches, int32_t match_count, double cx, double cy,
                                     SfsolveObservation* observations, int32_t observation_count,
                                     SfsolveSolution* solution, const SfsolveProjectionContext* projection);
    PluginGetOptionsFn get_options; /* from minor 1 */
    /* only from minor 2 with struct_size >= 96 */
    SfsolveSolveFn solve_pointing_fixed_scale;
} SkyFitSolverPluginApi;

/* ---- exports ---- */

/* plugin_info: the static JSON descriptor. */
typedef const char* (*PluginInfoFn)(void);

/* <prefix>_plugin_get_api_v1: fills at most the preset struct_size bytes of the caller's table. */
typedef PluginStatus (*CameraPluginGetApiFn)(uint32_t host_minor, CameraPluginApi* table);
typedef PluginStatus (*ClassifierPluginGetApiFn)(uint32_t host_minor, ClassifierPluginApi* table);
typedef PluginStatus (*DetectorPluginGetApiFn)(uint32_t host_minor, DetectorPluginApi* table);
typedef PluginStatus (*VideoExporterPluginGetApiFn)(uint32_t host_minor, VideoExporterPluginApi* table);
typedef PluginStatus (*VideoReaderPluginGetApiFn)(uint32_t host_minor, VideoReaderPluginApi* table);
typedef PluginStatus (*SkyFitSolverPluginGetApiFn)(uint32_t host_minor, SkyFitSolverPluginApi* table);

#ifdef __cplusplus
}
#endif

/* ---- layout checks (x86-64): a mistake here must fail the build ---- */
#if defined(__x86_64__) || defined(_M_X64)
#ifdef __cplusplus
#define PLUGIN_API_ASSERT(cond) static_assert(cond, #cond)
#else
#define PLUGIN_API_ASSERT(cond) _Static_assert(cond, #cond)
#endif

PLUGIN_API_ASSERT(sizeof(PluginTableHeader) == 8);

PLUGIN_API_ASSERT(sizeof(PluginOptionDescriptor) == 72);
PLUGIN_API_ASSERT(offsetof(PluginOptionDescriptor, key) == 0);
PLUGIN_API_ASSERT(offsetof(PluginOptionDescriptor, label) == 8);
PLUGIN_API_ASSERT(offsetof(PluginOptionDescriptor, type) == 16);
PLUGIN_API_ASSERT(offsetof(PluginOptionDescriptor, default_json) == 24);
PLUGIN_API_ASSERT(offsetof(PluginOptionDescriptor, min) == 32);
PLUGIN_API_ASSERT(offsetof(PluginOptionDescriptor, max) == 40);
PLUGIN_API_ASSERT(offsetof(PluginOptionDescriptor, step) == 48);
PLUGIN_API_ASSERT(offsetof(PluginOptionDescriptor, values_json) == 56);
PLUGIN_API_ASSERT(offsetof(PluginOptionDescriptor, flags) == 64);

#define PLUGIN_API_ASSERT_COMMON(T)                   \
    PLUGIN_API_ASSERT(offsetof(T, struct_size) == 0); \
    PLUGIN_API_ASSERT(offsetof(T, api_minor) == 4);   \
    PLUGIN_API_ASSERT(offsetof(T, set_log) == 8);     \
    PLUGIN_API_ASSERT(offsetof(T, create) == 16);     \
    PLUGIN_API_ASSERT(offsetof(T, destroy) == 24);    \
    PLUGIN_API_ASSERT(offsetof(T, get_last_error) == 32)

PLUGIN_API_ASSERT_COMMON(CameraPluginApi);
PLUGIN_API_ASSERT(sizeof(CameraPluginApi) == 120);
PLUGIN_API_ASSERT(offsetof(CameraPluginApi, open) == 40);
PLUGIN_API_ASSERT(offsetof(CameraPluginApi, close) == 48);
PLUGIN_API_ASSERT(offsetof(CameraPluginApi, start) == 56);
PLUGIN_API_ASSERT(offsetof(CameraPluginApi, stop) == 64);
PLUGIN_API_ASSERT(offsetof(CameraPluginApi, scan_file) == 72);
PLUGIN_API_ASSERT(offsetof(CameraPluginApi, list_devices) == 80);
PLUGIN_API_ASSERT(offsetof(CameraPluginApi, list_formats) == 88);
PLUGIN_API_ASSERT(offsetof(CameraPluginApi, list_controls) == 96);
PLUGIN_API_ASSERT(offsetof(CameraPluginApi, free_string) == 104);
PLUGIN_API_ASSERT(offsetof(CameraPluginApi, get_options) == 112);

PLUGIN_API_ASSERT_COMMON(ClassifierPluginApi);
PLUGIN_API_ASSERT(sizeof(ClassifierPluginApi) == 64);
PLUGIN_API_ASSERT(offsetof(ClassifierPluginApi, load_model) == 40);
PLUGIN_API_ASSERT(offsetof(ClassifierPluginApi, detect) == 48);
PLUGIN_API_ASSERT(offsetof(ClassifierPluginApi, get_options) == 56);
PLUGIN_API_ASSERT(sizeof(ClassifierBox) == 24);
PLUGIN_API_ASSERT(offsetof(ClassifierBox, confidence) == 4);
PLUGIN_API_ASSERT(offsetof(ClassifierBox, x1) == 8);
PLUGIN_API_ASSERT(offsetof(ClassifierBox, y1) == 12);
PLUGIN_API_ASSERT(offsetof(ClassifierBox, x2) == 16);
PLUGIN_API_ASSERT(offsetof(ClassifierBox, y2) == 20);
PLUGIN_API_ASSERT(sizeof(ClassifierOutput) == 16);
PLUGIN_API_ASSERT(offsetof(ClassifierOutput, count) == 8);

PLUGIN_API_ASSERT_COMMON(DetectorPluginApi);
PLUGIN_API_ASSERT(sizeof(DetectorPluginApi) == 96);
PLUGIN_API_ASSERT(offsetof(DetectorPluginApi, configure) == 40);
PLUGIN_API_ASSERT(offsetof(DetectorPluginApi, set_option) == 48);
PLUGIN_API_ASSERT(offsetof(DetectorPluginApi, next_frame) == 56);
PLUGIN_API_ASSERT(offsetof(DetectorPluginApi, finish) == 64);
PLUGIN_API_ASSERT(offsetof(DetectorPluginApi, clear) == 72);
PLUGIN_API_ASSERT(offsetof(DetectorPluginApi, get_input_format) == 80);
PLUGIN_API_ASSERT(offsetof(DetectorPluginApi, get_options) == 88);
PLUGIN_API_ASSERT(sizeof(DetectorResult) == 16);
PLUGIN_API_ASSERT(offsetof(DetectorResult, count) == 8);
PLUGIN_API_ASSERT(sizeof(DetectorMeteor) == 120);
PLUGIN_API_ASSERT(offsetof(DetectorMeteor, end_y) == 12);
PLUGIN_API_ASSERT(offsetof(DetectorMeteor, event_time) == 16);
PLUGIN_API_ASSERT(offsetof(DetectorMeteor, duration) == 24);
PLUGIN_API_ASSERT(offsetof(DetectorMeteor, speed) == 32);
PLUGIN_API_ASSERT(offsetof(DetectorMeteor, length) == 40);
PLUGIN_API_ASSERT(offsetof(DetectorMeteor, pixel_speed) == 48);
PLUGIN_API_ASSERT(offsetof(DetectorMeteor, left) == 56);
PLUGIN_API_ASSERT(offsetof(DetectorMeteor, bottom) == 68);
PLUGIN_API_ASSERT(offsetof(DetectorMeteor, flag_a) == 72);
PLUGIN_API_ASSERT(offsetof(DetectorMeteor, flag_b) == 73);
PLUGIN_API_ASSERT(offsetof(DetectorMeteor, points) == 80);
PLUGIN_API_ASSERT(offsetof(DetectorMeteor, point_count) == 88);
PLUGIN_API_ASSERT(offsetof(DetectorMeteor, frames) == 96);
PLUGIN_API_ASSERT(offsetof(DetectorMeteor, frame_count) == 104);
PLUGIN_API_ASSERT(offsetof(DetectorMeteor, fps) == 112);
PLUGIN_API_ASSERT(sizeof(DetectorTrackPoint) == 48);
PLUGIN_API_ASSERT(offsetof(DetectorTrackPoint, left) == 8);
PLUGIN_API_ASSERT(offsetof(DetectorTrackPoint, bottom) == 20);
PLUGIN_API_ASSERT(offsetof(DetectorTrackPoint, time) == 24);
PLUGIN_API_ASSERT(offsetof(DetectorTrackPoint, value0) == 32);
PLUGIN_API_ASSERT(offsetof(DetectorTrackPoint, value2) == 40);
PLUGIN_API_ASSERT(offsetof(DetectorTrackPoint, value3) == 44);
PLUGIN_API_ASSERT(sizeof(DetectorFrame) == 40);
PLUGIN_API_ASSERT(offsetof(DetectorFrame, gray_stride) == 8);
PLUGIN_API_ASSERT(offsetof(DetectorFrame, bgr) == 16);
PLUGIN_API_ASSERT(offsetof(DetectorFrame, bgr_stride) == 24);
PLUGIN_API_ASSERT(offsetof(DetectorFrame, width) == 28);
PLUGIN_API_ASSERT(offsetof(DetectorFrame, height) == 32);

PLUGIN_API_ASSERT_COMMON(VideoExporterPluginApi);
PLUGIN_API_ASSERT(sizeof(VideoExporterPluginApi) == 88);
PLUGIN_API_ASSERT(offsetof(VideoExporterPluginApi, configure) == 40);
PLUGIN_API_ASSERT(offsetof(VideoExporterPluginApi, begin_event) == 48);
PLUGIN_API_ASSERT(offsetof(VideoExporterPluginApi, write_frame) == 56);
PLUGIN_API_ASSERT(offsetof(VideoExporterPluginApi, end_event) == 64);
PLUGIN_API_ASSERT(offsetof(VideoExporterPluginApi, abort_event) == 72);
PLUGIN_API_ASSERT(offsetof(VideoExporterPluginApi, get_options) == 80);
PLUGIN_API_ASSERT(sizeof(VideoEventDesc) == 48);
PLUGIN_API_ASSERT(offsetof(VideoEventDesc, fps) == 8);
PLUGIN_API_ASSERT(offsetof(VideoEventDesc, width) == 16);
PLUGIN_API_ASSERT(offsetof(VideoEventDesc, height) == 20);
PLUGIN_API_ASSERT(offsetof(VideoEventDesc, format) == 24);
PLUGIN_API_ASSERT(offsetof(VideoEventDesc, camera_id) == 28);
PLUGIN_API_ASSERT(offsetof(VideoEventDesc, event_id) == 32);
PLUGIN_API_ASSERT(offsetof(VideoEventDesc, event_time) == 40);
PLUGIN_API_ASSERT(sizeof(VideoExportFrame) == 24);
PLUGIN_API_ASSERT(offsetof(VideoExportFrame, stride) == 8);
PLUGIN_API_ASSERT(offsetof(VideoExportFrame, time) == 16);
PLUGIN_API_ASSERT(sizeof(VideoEventOutput) == 24);
PLUGIN_API_ASSERT(offsetof(VideoEventOutput, mime_type) == 8);
PLUGIN_API_ASSERT(offsetof(VideoEventOutput, error) == 16);

PLUGIN_API_ASSERT_COMMON(VideoReaderPluginApi);
PLUGIN_API_ASSERT(sizeof(VideoReaderPluginApi) == 96);
PLUGIN_API_ASSERT(offsetof(VideoReaderPluginApi, open) == 40);
PLUGIN_API_ASSERT(offsetof(VideoReaderPluginApi, close) == 48);
PLUGIN_API_ASSERT(offsetof(VideoReaderPluginApi, read_frame) == 56);
PLUGIN_API_ASSERT(offsetof(VideoReaderPluginApi, width) == 64);
PLUGIN_API_ASSERT(offsetof(VideoReaderPluginApi, height) == 72);
PLUGIN_API_ASSERT(offsetof(VideoReaderPluginApi, fps) == 80);
PLUGIN_API_ASSERT(offsetof(VideoReaderPluginApi, get_options) == 88);
PLUGIN_API_ASSERT(sizeof(VideoReaderFrame) == 40);
PLUGIN_API_ASSERT(offsetof(VideoReaderFrame, stride) == 8);
PLUGIN_API_ASSERT(offsetof(VideoReaderFrame, width) == 12);
PLUGIN_API_ASSERT(offsetof(VideoReaderFrame, height) == 16);
PLUGIN_API_ASSERT(offsetof(VideoReaderFrame, time) == 24);
PLUGIN_API_ASSERT(offsetof(VideoReaderFrame, format) == 32);

PLUGIN_API_ASSERT_COMMON(SkyFitSolverPluginApi);
PLUGIN_API_ASSERT(sizeof(SkyFitSolverPluginApi) == 96);
PLUGIN_API_ASSERT(offsetof(SkyFitSolverPluginApi, configure) == 40);
PLUGIN_API_ASSERT(offsetof(SkyFitSolverPluginApi, solve_pointing) == 48);
PLUGIN_API_ASSERT(offsetof(SkyFitSolverPluginApi, solve_distortion) == 56);
PLUGIN_API_ASSERT(offsetof(SkyFitSolverPluginApi, compute_residuals) == 64);
PLUGIN_API_ASSERT(offsetof(SkyFitSolverPluginApi, solve_photometry) == 72);
PLUGIN_API_ASSERT(offsetof(SkyFitSolverPluginApi, get_options) == 80);
PLUGIN_API_ASSERT(offsetof(SkyFitSolverPluginApi, solve_pointing_fixed_scale) == 88);

#undef PLUGIN_API_ASSERT_COMMON
#undef PLUGIN_API_ASSERT
#endif

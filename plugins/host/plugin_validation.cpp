/*
 * Decides whether a plug-in's function table has the slots the host needs, without calling any of
 * them. Each category's function passes its own slots to CheckRequired, which tests the reported
 * size, then the slots common to all categories, then the extra ones. PluginSlotPresent does the
 * reading by byte offset, so one routine serves every table type. The first slot found missing
 * gives the reason, and an empty string means the table is accepted.
 */
#include "plugins/host/plugin_validation.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

// `offset` counts bytes from the start of the table; `name` appears only in the rejection text.
struct RequiredSlot {
    size_t offset;
    const char* name;
};

// Relies on each table starting with its 32-bit struct_size. memcpy reads it without knowing the
// table's type.
uint32_t ReportedSize(const void* table) {
    uint32_t size = 0;
    std::memcpy(&size, table, sizeof size);
    return size;
}

template <class Api>
std::string CheckRequired(const Api& table, std::initializer_list<RequiredSlot> extra) {
    if (table.struct_size < 8) return "invalid header struct_size";
    // The offsets are taken from `Api` for each instantiation, so the tables need not place these
    // slots alike.
    const RequiredSlot common[] = {{offsetof(Api, set_log), "set_log"},
                                   {offsetof(Api, create), "create"},
                                   {offsetof(Api, destroy), "destroy"},
                                   {offsetof(Api, get_last_error), "get_last_error"}};
    for (const RequiredSlot& slot : common)
        if (!PluginSlotPresent(&table, sizeof(Api), slot.offset))
            return std::string("missing required function: ") + slot.name;
    for (const RequiredSlot& slot : extra)
        if (!PluginSlotPresent(&table, sizeof(Api), slot.offset))
            return std::string("missing required function: ") + slot.name;
    return {};
}

}  // namespace

bool PluginSlotPresent(const void* table, size_t host_size, size_t offset) {
    // A plug-in may report more bytes than the host's table has, or fewer; the smaller size limits
    // the read. With 8-byte pointers, a host size of 96 and a reported 64, a slot at offset 56
    // ends at 64 and can be present, while one at 64 would end at 72 and counts as absent.
    size_t usable = std::min<size_t>(ReportedSize(table), host_size);
    if (offset + sizeof(void*) > usable) return false;
    void* slot = nullptr;
    // Copies the pointer's bytes whatever its function type; this needs function pointers to be as
    // large as void*.
    std::memcpy(&slot, static_cast<const unsigned char*>(table) + offset, sizeof slot);
    return slot != nullptr;
}

std::string ValidateCameraApi(const CameraPluginApi& t) {
    using A = CameraPluginApi;
    std::string reason = CheckRequired(t, {{offsetof(A, open), "open"},
                                           {offsetof(A, close), "close"},
                                           {offsetof(A, start), "start"},
                                           {offsetof(A, stop), "stop"}});
    if (!reason.empty()) return reason;
    // The list functions are optional, but a single one makes free_string mandatory. A table with
    // none of them is accepted without it.
    bool any_list = PluginSlotPresent(&t, sizeof(A), offsetof(A, list_devices)) ||
                    PluginSlotPresent(&t, sizeof(A), offsetof(A, list_formats)) ||
                    PluginSlotPresent(&t, sizeof(A), offsetof(A, list_controls));
    if (any_list && !PluginSlotPresent(&t, sizeof(A), offsetof(A, free_string)))
        return "missing required function: free_string (required by list_*)";
    return {};
}

std::string ValidateClassifierApi(const ClassifierPluginApi& t) {
    using A = ClassifierPluginApi;
    return CheckRequired(t, {{offsetof(A, load_model), "load_model"}, {offsetof(A, detect), "detect"}});
}

std::string ValidateDetectorApi(const DetectorPluginApi& t) {
    using A = DetectorPluginApi;
    return CheckRequired(t, {{offsetof(A, configure), "configure"},
                             {offsetof(A, set_option), "set_option"},
                             {offsetof(A, next_frame), "next_frame"},
                             {offsetof(A, finish), "finish"},
                             {offsetof(A, clear), "clear"}});
}

std::string ValidateVideoExporterApi(const VideoExporterPluginApi& t) {
    using A = VideoExporterPluginApi;
    return CheckRequired(t, {{offsetof(A, configure), "configure"},
                             {offsetof(A, begin_event), "begin_event"},
                             {offsetof(A, write_frame), "write_frame"},
                             {offsetof(A, end_event), "end_event"},
                             {offsetof(A, abort_event), "abort_event"}});
}

std::string ValidateVideoReaderApi(const VideoReaderPluginApi& t) {
    using A = VideoReaderPluginApi;
    // VideoReaderClient still tests width, height and fps for null, but a table that lacks one is
    // turned down here.
    return CheckRequired(t, {{offsetof(A, open), "open"},
                             {offsetof(A, close), "close"},
                             {offsetof(A, read_frame), "read_frame"},
                             {offsetof(A, width), "width"},
                             {offsetof(A, height), "height"},
                             {offsetof(A, fps), "fps"}});
}

std::string ValidateSkyFitSolverApi(const SkyFitSolverPluginApi& t) {
    using A = SkyFitSolverPluginApi;
    // The order decides the message: a table lacking both configure and solve_photometry is
    // reported for configure alone.
    return CheckRequired(t, {{offsetof(A, configure), "configure"},
                             {offsetof(A, solve_pointing), "solve_pointing"},
                             {offsetof(A, solve_distortion), "solve_distortion"},
                             {offsetof(A, compute_residuals), "compute_residuals"},
                             {offsetof(A, solve_photometry), "solve_photometry"}});
}

#include "events/event_files.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "records/app_config.h"
#include "events/clip_export.h"
#include "events/clip_exporter_port.h"
#include "events/disk_held_events.h"
#include "events/event_image.h"
#include "events/event_paths.h"
#include "events/event_temp_files.h"
#include "events/file_output.h"
#include "events/kept_events.h"
#include "events/meteor_save_context.h"
#include "events/overlay_text.h"
#include "events/save_hooks.h"
#include "imaging/codec.h"
#include "imaging/copy_fill.h"
#include "imaging/image_helpers.h"
#include "imaging/resize.h"
#include "store/database.h"
#include "store/schema.h"
#include "store/sql/error.h"

namespace fs = std::filesystem;
using Simd::Motion::Detector::Meteor;

namespace {

constexpr int32_t kPngQuality = 7;
std::atomic<int64_t> MeteorExtraWrites{0};

// Holds the database mutex (when there is one) for one statement or transaction.
std::unique_lock<std::mutex> DbLock(const MeteorSaveContext& context) {
    return context.db_mutex ? std::unique_lock<std::mutex>(*context.db_mutex) : std::unique_lock<std::mutex>();
}

// A trace of the first writes of a run, not a fault: without a classifier
// every event has label and confidence -1, so it must not read as a warning.
void LogMeteorExtra(const MeteorExtra& extra) {
    if (MeteorExtraWrites.fetch_add(1) < 5)
        spdlog::debug("meteorExtra write: meteor_id={} yolo_label={} yolo_conf={}", extra.meteor_id, extra.yolo_label,
                      extra.yolo_conf);
}

void Hook(const MeteorSaveContext& context, SavePoint point) {
    if (context.hooks && context.hooks->at) context.hooks->at(point);
}

int InjectedWriteError(const MeteorSaveContext& context) {
    return context.hooks && context.hooks->write_error ? context.hooks->write_error() : 0;
}

void RemoveFile(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove(fs::u8path(path), ec);
}

// One event's files while they are temporaries: nothing under a final name
// until the rows are committed.
class EventFiles {
public:
    explicit EventFiles(std::string folder) : folder_(std::move(folder)) {}

    // Writes one file's temporary; false (logged by the caller) on failure.
    int Write(const MeteorSaveContext& context, const std::string& final_path, const uint8_t* bytes, size_t size) {
        const std::string temp = TempPathFor(final_path);
        const int error = WriteDurable(temp, bytes, size, InjectedWriteError(context));
        if (error == 0) Add(temp, final_path);
        return error;
    }
    // Writes an encoded picture; no bytes means the encoder failed.
    int WritePng(const MeteorSaveContext& context, const std::string& final_path, const std::vector<uint8_t>& bytes) {
        if (bytes.empty()) return EINVAL;
        return Write(context, final_path, bytes.data(), bytes.size());
    }
    void Add(const std::string& temp, const std::string& final_path) {
        for (auto& file : files_)
            if (file.first == temp) {
                file.second = final_path;
                return;
            }
        files_.push_back({temp, final_path});
    }

    // The files move to another base name (the database gave another id).
    void Rebase(const std::string& from, const std::string& to) {
        for (auto& [temp, final_path] : files_) {
            if (final_path.compare(0, from.size(), from) != 0) continue;
            const std::string moved = to + final_path.substr(from.size());
            const std::string moved_temp = TempPathFor(moved);
            std::error_code ec;
            fs::rename(fs::u8path(temp), fs::u8path(moved_temp), ec);
            if (ec) throw fs::filesystem_error("rename event file", fs::u8path(temp), ec);
            temp = moved_temp;
            final_path = moved;
        }
    }
    // A final name taken by something else than a file (a folder) would
    // make the rename fail after the commit: found before it instead.
    std::string BlockedFinalName() const {
        for (const auto& file : files_) {
            std::error_code ec;
            const fs::file_status status = fs::symlink_status(fs::u8path(file.second), ec);
            if (fs::exists(status) && !fs::is_regular_file(status)) return file.second;
        }
        return {};
    }
    void Sync() const { SyncFolder(folder_); }
    void RemoveAll() {
        for (const auto& file : files_) RemoveFile(file.first);
        files_.clear();
    }
    // Gives every file its final name; a rename that fails leaves the
    // temporary for the next start's recovery. The renames of an event whose
    // rows are committed need no flush of their own: a rename lost to a power
    // cut leaves a temporary that the next start's recovery renames.
    void Publish(bool sync = true) {
        for (const auto& [temp, final_path] : files_) {
            std::error_code ec;
            fs::rename(fs::u8path(temp), fs::u8path(final_path), ec);
            if (ec) spdlog::error("Rename event file failed: {}: {}", final_path, ec.message());
        }
        files_.clear();
        if (sync) Sync();
    }

private:
    std::string folder_;
    std::vector<std::pair<std::string, std::string>> files_;
};

// The sidecar's temporary, written with the event's final id and names;
// the errno of a failure, 0 when written.
int WriteSidecar(const Meteor& meteor, const MeteorSaveContext& context, const MeteorClassification& classification,
                 const MeteorOutputPaths& paths, const std::string& base, EventFiles& files) {
    std::string text;
    try {
        text = MeteorSidecarJson(meteor, context, classification, paths, base);
    } catch (const std::exception& e) {
        spdlog::error("Write json failed: {}", e.what());
        return EINVAL;
    }
    const int error = files.Write(context, base + ".json", reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (error != 0) spdlog::error("Write json failed: {}: {}", base + ".json", std::strerror(error));
    return error;
}

std::vector<uint8_t> EncodeEventPng(const Image& image) {
    return image.data ? EncodePng(image, ImageFilePng, kPngQuality) : std::vector<uint8_t>();
}

// The event picture's PNG, encoded on a thread of its own while the saver
// encodes and writes the crops and makes the clip; if no thread starts, it is
// encoded when asked for.
std::future<std::vector<uint8_t>> EncodePictureBeside(const Image& image) {
    try {
        return std::async(std::launch::async, EncodeEventPng, std::cref(image));
    } catch (const std::system_error&) {
    }
    return std::async(std::launch::deferred, EncodeEventPng, std::cref(image));
}

// The clip failed because its disk is full: the exporter's error says so, or
// the folder has next to no room left.
bool ClipRefusedByDisk(const std::string& error, const std::string& folder) {
    for (int code : {ENOSPC, EDQUOT, EROFS})
        if (error.find(std::strerror(code)) != std::string::npos) return true;
    std::error_code ec;
    const fs::space_info space = fs::space(fs::u8path(folder), ec);
    return !ec && space.available < (uint64_t{1} << 20);
}

// The highest id that the store and the events kept for it name.
int64_t HighestNamedId(const MeteorSaveContext& context) {
    int64_t highest = context.database->HighestMeteorId();
    if (context.kept) highest = std::max<int64_t>(highest, context.kept->HighestId());
    return highest;
}

// Inserts the meteor row and its meteorExtra row in one transaction. When
// the proposed id was taken meanwhile, the temporaries and the row take a
// new one, and the sidecar (written before, for `sidecar_id`) is written
// again inside so it carries the final id; the folder is synced before
// COMMIT.
int32_t StoreRows(Meteor& meteor, const MeteorSaveContext& context, const MeteorClassification& classification,
                  const MeteorOutputPaths& paths, int32_t proposed, EventFiles& files, std::string& base,
                  int32_t& sidecar_id) {
    sql::Storage& storage = context.database->Storage();
    int32_t id = proposed;
    int sidecar_error = 0;
    auto lock = DbLock(context);
    const bool committed = storage.Transaction([&] {
        if (context.database->IsMeteorStored(id)) {
            const int64_t next = std::max<int64_t>(HighestNamedId(context), 0) + 1;
            if (next > INT32_MAX) return false;
            id = static_cast<int32_t>(next);
        }
        if (id != meteor.id) {
            const std::string old_base = base;
            base = MeteorBaseName(meteor, paths, id);
            files.Rebase(old_base, base);
            meteor.id = id;
            meteor.picture = base + ".png";
            if (!meteor.video.empty()) meteor.video = base + meteor.video.substr(old_base.size());
        }
        storage.InsertWithKey(MeteorTable(), meteor);
        MeteorExtra extra = MakeMeteorExtra(meteor, classification);
        extra.meteor_id = id;
        LogMeteorExtra(extra);
        storage.Replace(MeteorExtraTable(), extra);
        if (sidecar_id != id) {
            sidecar_error = WriteSidecar(meteor, context, classification, paths, base, files);
            if (sidecar_error != 0) return false;
            sidecar_id = id;
        }
        files.Sync();
        Hook(context, SavePoint::BeforeCommit);
        return true;
    });
    if (!committed && IsDiskRefusal(sidecar_error)) throw DiskRefusedError(sidecar_error);
    if (!committed) throw std::runtime_error("meteor row transaction rolled back");
    return id;
}

// Back to the names of the id the files were first written for.
void RestoreNames(Meteor& meteor, const MeteorOutputPaths& paths, EventFiles& files, std::string& base) {
    const std::string first = MeteorBaseName(meteor, paths, meteor.id);
    if (first == base) return;
    files.Rebase(base, first);
    if (!meteor.video.empty()) meteor.video = first + meteor.video.substr(base.size());
    base = first;
    meteor.picture = base + ".png";
}

enum class RowsOutcome { Stored, Refused, DiskRefused, Failed };

// Stores the rows, waiting out a busy database with growing pauses.
RowsOutcome StoreRowsWaiting(Meteor& meteor, const MeteorSaveContext& context,
                             const MeteorClassification& classification, const MeteorOutputPaths& paths,
                             EventFiles& files, std::string& base, int32_t& sidecar_id, std::string& cause) {
    const auto deadline = std::chrono::steady_clock::now() + context.busy_wait;
    std::chrono::milliseconds pause(250);
    bool waited = false;
    for (;;) {
        const int32_t proposed = meteor.id;
        try {
            meteor.id = StoreRows(meteor, context, classification, paths, proposed, files, base, sidecar_id);
            if (waited) spdlog::info("Database free again; event {} stored", meteor.id);
            return RowsOutcome::Stored;
        } catch (const std::system_error& e) {
            meteor.id = proposed;
            RestoreNames(meteor, paths, files, base);
            cause = e.what();
            const bool busy = sql::IsBusy(e);
            const bool running = !context.running || context.running->load();
            if (busy && running && std::chrono::steady_clock::now() + pause < deadline) {
                if (!waited) spdlog::warn("Database busy, event {} waits: {}", proposed, cause);
                waited = true;
                std::this_thread::sleep_for(pause);
                pause = std::min(pause * 2, std::chrono::milliseconds(4000));
                continue;
            }
            if (busy || sql::IsWriteRefused(e)) return RowsOutcome::Refused;
        } catch (const DiskRefusedError& e) {
            meteor.id = proposed;
            RestoreNames(meteor, paths, files, base);
            cause = e.what();
            return RowsOutcome::DiskRefused;
        } catch (const std::exception& e) {
            meteor.id = proposed;
            RestoreNames(meteor, paths, files, base);
            cause = e.what();
        }
        spdlog::error("DB AddMeteor failed: {}", cause);
        return RowsOutcome::Failed;
    }
}

// The database refuses the rows for now: the files take their final names
// beside a marker, and the rows follow when the database takes them. The
// errno of a failed sidecar, -1 when nothing keeps events, 0 when kept.
int KeepOnDisk(Meteor& meteor, const MeteorSaveContext& context, const MeteorClassification& classification,
               const MeteorOutputPaths& paths, const std::string& base, EventFiles& files, const std::string& cause) {
    if (!context.kept) {
        spdlog::error("DB AddMeteor failed: {}", cause);
        return -1;
    }
    if (const int error = WriteSidecar(meteor, context, classification, paths, base, files); error != 0) return error;
    // The marker goes first: a kill before the renames leaves temporaries
    // that the next start renames and stores.
    if (const int error = WriteDurable(KeptMarkerFor(base), nullptr, 0); error != 0)
        spdlog::error("Write kept-event marker failed: {}: {}", base, std::strerror(error));
    files.Publish();
    KeptEvent kept;
    kept.row = meteor;
    kept.row.frames.clear();
    kept.row.trajectory.clear();
    kept.extra = MakeMeteorExtra(meteor, classification);
    kept.extra.meteor_id = meteor.id;
    kept.base = base;
    context.kept->Add(std::move(kept), cause);
    return 0;
}

int32_t Narrow(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

int32_t ProposeMeteorId(const MeteorSaveContext& context, int32_t counter) {
    // The counter runs ahead of the table after a refused save; the store
    // knows better whenever it can be read.
    int64_t highest = counter;
    if (context.database) {
        try {
            auto lock = DbLock(context);
            highest = context.database->HighestMeteorId();
        } catch (const std::exception&) {
            highest = counter;
        }
    }
    if (context.kept) highest = std::max<int64_t>(highest, context.kept->HighestId());
    // Ids start at 1.
    return static_cast<int32_t>(std::clamp<int64_t>(highest + 1, 1, INT32_MAX));
}

MeteorExtra MakeMeteorExtra(const Meteor& meteor, const MeteorClassification& classification) {
    MeteorExtra extra;
    extra.meteor_id = meteor.id;
    if (classification.decision == 1 && classification.box_valid) {
        extra.rect_left = Narrow(classification.left);
        extra.rect_top = Narrow(classification.top);
        extra.rect_right = Narrow(classification.right);
        extra.rect_bottom = Narrow(classification.bottom);
    } else if (meteor.box.right > meteor.box.left && meteor.box.bottom > meteor.box.top) {
        extra.rect_left = Narrow(meteor.box.left);
        extra.rect_top = Narrow(meteor.box.top);
        extra.rect_right = Narrow(meteor.box.right);
        extra.rect_bottom = Narrow(meteor.box.bottom);
    }
    extra.yolo_label = classification.decision;
    extra.yolo_conf = classification.confidence;
    extra.yolo_time = classification.decision >= 0 ? meteor.eventTime : 0.0;
    return extra;
}

Image MakeMeteorThumbnail(const Meteor& meteor, const Image& event_image, const Image& roi) {
    Image source;
    if (roi.data && roi.width && roi.height) {
        source = CopyImage(roi);
    } else if (!event_image.data) {
        return Image();
    } else {
        const int64_t w = static_cast<int64_t>(event_image.width), h = static_cast<int64_t>(event_image.height);
        const int64_t x0 = std::max<int64_t>(meteor.box.left, 0), y0 = std::max<int64_t>(meteor.box.top, 0);
        const int64_t x1 = std::min<int64_t>(meteor.box.right, w), y1 = std::min<int64_t>(meteor.box.bottom, h);
        if (x1 <= x0 || y1 <= y0) {
            source = CopyImage(event_image);
        } else {
            source = Image(static_cast<uint64_t>(x1 - x0), static_cast<uint64_t>(y1 - y0), event_image.format);
            if (!source.data) return Image();
            CopyPlane(event_image.Row(static_cast<uint64_t>(y0)) + x0 * BytesPerPixel(event_image.format),
                      event_image.stride, source.RowBytes(), source.height, source.data, source.stride);
        }
    }
    const uint64_t m = std::max(source.width, source.height);
    if (m <= 256) return source;
    const double s = 256.0 / static_cast<double>(m);
    const auto side = [&](uint64_t v) {
        return std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(static_cast<double>(v) * s)));
    };
    Image small(side(source.width), side(source.height), source.format);
    if (!small.data) return Image();
    Resize(source.data, source.stride, source.width, source.height, small.data, small.stride, small.width, small.height,
           BytesPerPixel(source.format), ResizeMethod::Area);
    return small;
}

std::string MeteorSidecarJson(const Meteor& meteor, const MeteorSaveContext& context,
                              const MeteorClassification& classification, const MeteorOutputPaths& paths,
                              const std::string& base) {
    using nlohmann::json;
    const bool valid = classification.box_valid;
    json doc = {
        {"camera_id", meteor.camid},
        {"camera_name", paths.camera_tag},
        {"det_conf", static_cast<double>(context.app_config ? context.app_config->detConf : 0.0f)},
        {"duration", meteor.duration},
        {"event_id", meteor.id},
        {"event_time", meteor.eventTime},
        {"files",
         {{"image", base + ".png"}, {"net", base + ".net.png"}, {"roi", base + ".roi.png"}, {"video", meteor.video}}},
        {"layout", paths.layout.empty() ? std::string("yyyymmdd") : paths.layout},
        {"magnitude", meteor.magnitude},
        {"output_root", paths.root},
        {"pixel_speed", meteor.pixelSpeed},
        {"rect",
         {{"bottom", meteor.box.bottom},
          {"left", meteor.box.left},
          {"right", meteor.box.right},
          {"top", meteor.box.top}}},
        {"speed", meteor.speed},
        {"yolo",
         {{"box",
           {{"bottom", valid ? classification.bottom : 0},
            {"left", valid ? classification.left : 0},
            {"right", valid ? classification.right : 0},
            {"top", valid ? classification.top : 0}}},
          {"conf", static_cast<double>(classification.confidence)},
          {"label", classification.decision},
          {"time", classification.decision >= 0 ? meteor.eventTime : 0.0}}},
    };
    // A camera name with broken UTF-8 must not cost the whole sidecar.
    return doc.dump(4, ' ', false, json::error_handler_t::replace) + "\n";
}

MeteorSaveResult WriteMeteorOutputs(Meteor& meteor, const MeteorSaveContext& context, Image& event_image,
                                    const MeteorClassification& classification, const MeteorOutputPaths& paths,
                                    int32_t& counter) {
    MeteorSaveResult result;
    const AppConfig* config = context.app_config;

    if (context.database) {
        Image thumb;
        if (config && config->detConf < 0.0f && classification.net_input.data)
            thumb = CopyImage(classification.net_input);
        else
            thumb = MakeMeteorThumbnail(meteor, event_image, classification.roi);
        if (thumb.data) meteor.thumbnail = EncodePng(thumb, ImageFilePng, kPngQuality);
    }

    int32_t id = ProposeMeteorId(context, counter);
    counter = id;
    meteor.id = id;
    std::string base = MeteorBaseName(meteor, paths, id);
    meteor.picture = base + ".png";
    meteor.video.clear();

    EventFiles files(paths.folder);
    // Nothing of an event that cannot be stored stays behind.
    auto abandon = [&] {
        files.RemoveAll();
        meteor.id = -1;
        meteor.picture.clear();
        meteor.video.clear();
        return result;
    };

    try {
        if (!event_image.data) {
            spdlog::error("Meteor image empty");
            return abandon();
        }
        if (config && config->overlayWatermark)
            DrawOverlayTextOnImage(event_image, OverlayText(config, paths.camera_tag, meteor.eventTime));
        // A full data disk refuses the event whole: the saver keeps it for later.
        auto refused_by_disk = [&](const std::string& cause) {
            result.disk_refused = true;
            result.disk_cause = cause;
            return abandon();
        };
        // The picture encodes beside the crops and the clip, the longest
        // part of an event without a clip. The future waits for its thread
        // on every way out, so the picture outlives the encode.
        std::future<std::vector<uint8_t>> picture = EncodePictureBeside(event_image);
        for (const auto& [suffix, crop] :
             {std::pair<const char*, const Image*>{".roi.png", &classification.roi},
              std::pair<const char*, const Image*>{".net.png", &classification.net_input}}) {
            if (!crop->data) continue;
            const int error = files.WritePng(context, base + suffix, EncodeEventPng(*crop));
            if (error == 0) continue;
            if (IsDiskRefusal(error)) return refused_by_disk(std::strerror(error));
            spdlog::warn("Write meteor crop failed for event_id={}: {}: {}", meteor.id, base + suffix,
                         std::strerror(error));
        }

        // The exporter writes the temporary's name; it is renamed with the rest.
        const bool clip_wanted = context.video_exporter && context.video_exporter->Ready();
        std::string clip_error;
        const bool clip_made =
            ExportMeteorVideo(meteor, context, TempPathFor(base), event_image, paths.camera_tag, clip_error);
        if (!clip_made) {
            if (clip_wanted && context.video_exporter->Ready() && ClipRefusedByDisk(clip_error, paths.folder))
                return refused_by_disk(clip_error);
            meteor.video.clear();
            spdlog::warn("Meteor video export skipped or failed for event_id={} cam={}: {}", meteor.id, meteor.camid,
                         clip_error);
        } else {
            const std::string temp = meteor.video;
            meteor.video = base + PathUtf8(fs::u8path(temp).extension());
            files.Add(temp, meteor.video);
            SyncFile(temp);
        }
        // The sidecar names the id proposed here; the rows rewrite it in the
        // rare case the database gives another.
        if (const int error = WriteSidecar(meteor, context, classification, paths, base, files); error != 0)
            return IsDiskRefusal(error) ? refused_by_disk(std::strerror(error)) : abandon();
        int32_t sidecar_id = meteor.id;
        if (const int error = files.WritePng(context, meteor.picture, picture.get()); error != 0) {
            spdlog::error("Write meteor image failed: {}: {}", meteor.picture, std::strerror(error));
            if (IsDiskRefusal(error)) return refused_by_disk(std::strerror(error));
            return abandon();
        }
        if (const std::string blocked = files.BlockedFinalName(); !blocked.empty()) {
            spdlog::error("Write meteor image failed: {}: {}", blocked, "the name is taken by another kind of file");
            return abandon();
        }

        if (!context.database) {
            // No rows to wait for: the files are the whole event.
            files.Publish();
            spdlog::info("Meteor Save !!");
            result.meteor_id = meteor.id;
            result.picture_path = meteor.picture;
            return result;
        }

        // Events kept for the database go in before this one, so that the
        // rows keep the order of the events.
        if (context.kept && context.kept->Size() > 0)
            context.kept->Retry(*context.database, context.db_mutex, std::chrono::steady_clock::now(), true);
        std::string cause;
        switch (StoreRowsWaiting(meteor, context, classification, paths, files, base, sidecar_id, cause)) {
            case RowsOutcome::Failed:
                return abandon();
            case RowsOutcome::DiskRefused:
                return refused_by_disk(cause);
            case RowsOutcome::Refused:
                if (const int error = KeepOnDisk(meteor, context, classification, paths, base, files, cause);
                    error != 0)
                    return IsDiskRefusal(error) ? refused_by_disk(std::strerror(error)) : abandon();
                result.meteor_id = meteor.id;
                result.picture_path = meteor.picture;
                return result;
            case RowsOutcome::Stored:
                break;
        }
    } catch (...) {
        abandon();
        throw;
    }
    counter = std::max(counter, meteor.id);
    Hook(context, SavePoint::AfterCommit);
    files.Publish(false);

    spdlog::info("Meteor Save !!");
    result.saved = true;
    result.meteor_id = meteor.id;
    result.picture_path = meteor.picture;
    return result;
}

#include "events/event_files.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "records/app_config.h"
#include "events/clip_export.h"
#include "events/event_image.h"
#include "events/event_paths.h"
#include "events/file_output.h"
#include "events/meteor_save_context.h"
#include "events/overlay_text.h"
#include "imaging/codec.h"
#include "imaging/copy_fill.h"
#include "imaging/image_helpers.h"
#include "imaging/resize.h"
#include "store/database.h"
#include "store/schema.h"

namespace fs = std::filesystem;
using Simd::Motion::Detector::Meteor;

namespace {

constexpr int32_t kPngQuality = 7;
std::atomic<int64_t> MeteorExtraWrites{0};

// Holds the database mutex (when there is one) for one statement or transaction.
std::unique_lock<std::mutex> DbLock(const MeteorSaveContext& context) {
    return context.db_mutex ? std::unique_lock<std::mutex>(*context.db_mutex) : std::unique_lock<std::mutex>();
}

void LogMeteorExtra(const MeteorExtra& extra) {
    if (MeteorExtraWrites.fetch_add(1) < 5)
        spdlog::warn("meteorExtra write: meteor_id={} yolo_label={} yolo_conf={}", extra.meteor_id, extra.yolo_label,
                     extra.yolo_conf);
}

// Inserts the meteor row, moves its names to the id the database gave and
// writes the meteorExtra row, all in one transaction. Returns the final id.
int32_t StoreRows(Meteor& meteor, const MeteorSaveContext& context, const MeteorClassification& classification,
                  const MeteorOutputPaths& paths, int32_t proposed) {
    sql::Storage& storage = context.database->Storage();
    int32_t id = proposed;
    auto lock = DbLock(context);
    const bool committed = storage.Transaction([&] {
        const int64_t rowid = storage.Insert(MeteorTable(), meteor);
        if (rowid < 0 || rowid > INT32_MAX) return false;
        id = static_cast<int32_t>(rowid);
        if (id != proposed) {
            // The key is a plain integer key: after the newest events were
            // deleted the database gives their ids again.
            meteor.id = id;
            meteor.picture = MeteorBaseName(meteor, paths, id) + ".png";
            meteor.video.clear();
            storage.Update(MeteorTable(), meteor);
        }
        MeteorExtra extra = MakeMeteorExtra(meteor, classification);
        extra.meteor_id = id;
        LogMeteorExtra(extra);
        storage.Replace(MeteorExtraTable(), extra);
        return true;
    });
    if (!committed) throw std::runtime_error("meteor row transaction rolled back");
    return id;
}

void RemoveRows(const MeteorSaveContext& context, int32_t id) {
    try {
        sql::Storage& storage = context.database->Storage();
        auto lock = DbLock(context);
        storage.Transaction([&] {
            storage.RemoveByKey(MeteorExtraTable().def, id);
            storage.RemoveByKey(MeteorTable().def, id);
            return true;
        });
    } catch (const std::exception& e) {
        spdlog::error("DB remove of unsaved meteor failed: {}", e.what());
    }
}

void RemoveFile(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove(fs::u8path(path), ec);
}

int32_t Narrow(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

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

    int32_t id = counter + 1;
    counter = id;
    meteor.id = id;
    std::string base = MeteorBaseName(meteor, paths, id);
    meteor.picture = base + ".png";
    meteor.video.clear();

    bool inserted = false;
    if (context.database) {
        try {
            id = StoreRows(meteor, context, classification, paths, id);
            inserted = true;
        } catch (const std::exception& e) {
            spdlog::error("DB AddMeteor failed: {}", e.what());
            // No files for an event without rows, and no id the database may
            // hand to the next event.
            meteor.id = -1;
            meteor.picture.clear();
            return result;
        }
        counter = std::max(counter, id);
        meteor.id = id;
        base = MeteorBaseName(meteor, paths, id);
        meteor.picture = base + ".png";
    }

    std::vector<std::string> written;
    // Rows that exist without their picture are taken back with every file.
    auto undo = [&] {
        for (const std::string& path : written) RemoveFile(path);
        if (inserted) RemoveRows(context, id);
        meteor.id = -1;
        meteor.picture.clear();
        meteor.video.clear();
    };

    bool image_written = false;
    try {
        if (!event_image.data) {
            spdlog::error("Meteor image empty");
        } else {
            if (config && config->overlayWatermark)
                DrawOverlayTextOnImage(event_image, OverlayText(config, paths.camera_tag, meteor.eventTime));
            image_written = WritePngFile(fs::u8path(meteor.picture), event_image, kPngQuality);
            if (!image_written) spdlog::error("Write meteor image failed: {}", meteor.picture);
        }
        if (!image_written && inserted) {
            undo();
            return result;
        }
        if (image_written) written.push_back(meteor.picture);

        if (event_image.data) {
            if (!ExportMeteorVideo(meteor, context, base, event_image, paths.camera_tag)) {
                spdlog::warn("Meteor video export skipped or failed for event_id={} cam={}", meteor.id, meteor.camid);
            } else {
                written.push_back(meteor.video);
                if (inserted) {
                    try {
                        auto lock = DbLock(context);
                        context.database->Storage().Update(MeteorTable(), meteor);
                    } catch (const std::exception& e) {
                        // The row stays without a clip, so the clip goes too.
                        spdlog::error("DB UpdateMeteor video path failed: {}", e.what());
                        RemoveFile(meteor.video);
                        written.pop_back();
                        meteor.video.clear();
                    }
                }
            }
        }

        if (classification.roi.data && WritePngFile(fs::u8path(base + ".roi.png"), classification.roi, kPngQuality))
            written.push_back(base + ".roi.png");
        if (classification.net_input.data &&
            WritePngFile(fs::u8path(base + ".net.png"), classification.net_input, kPngQuality))
            written.push_back(base + ".net.png");

        try {
            const std::string text = MeteorSidecarJson(meteor, context, classification, paths, base);
            if (WriteFileReplacing(fs::u8path(base + ".json"), reinterpret_cast<const uint8_t*>(text.data()),
                                   text.size()))
                written.push_back(base + ".json");
        } catch (const std::exception& e) {
            spdlog::error("Write json failed: {}", e.what());
        }
    } catch (...) {
        undo();
        throw;
    }

    spdlog::info("Meteor Save !!");
    result.saved = inserted && image_written;
    result.meteor_id = meteor.id;
    result.picture_path = meteor.picture;
    return result;
}

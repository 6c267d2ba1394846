/*
 * Fills a test database with meteor rows in list order. Each event becomes a record with fixed
 * track ends and a picture path made from a running number; the picture is written if asked for,
 * then the row is inserted, and the id it receives keys the optional extra row.
 */
#include "tests/support/event_store.h"

#include <stdexcept>

#include "imaging/image_helpers.h"
#include "store/database.h"
#include "store/schema.h"

std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> GenerateEvents(DataBase& db,
                                                                            const std::filesystem::path& base,
                                                                            const std::vector<GeneratedEvent>& events) {
    const std::filesystem::path data = base / "data";
    std::filesystem::create_directories(data);
    std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> out;
    int n = 0;
    // One transaction: a store of thousands of events is made in a moment.
    db.Storage().Transaction([&] {
        for (const GeneratedEvent& e : events) {
            auto m = std::make_shared<Simd::Motion::Detector::Meteor>();
            m->eventTime = e.event_time;
            m->showerCode = e.shower_code;
            m->showerState = e.shower_code.empty() ? 0 : 1;
            m->magnitude = e.magnitude;
            // The running number gives each event its own speed: 10.0 for the first, 12.0 for the
            // third.
            m->speed = 10.0 + n;
            m->beginX = 10;
            m->beginY = 10;
            m->endX = 30;
            m->endY = 25;
            // n steps up only here, after the speed has used it, so the event with speed 10.0 gets
            // event0.png. The path is stored even when no picture is written.
            const std::string stem = (data / ("event" + std::to_string(n++))).string();
            m->picture = stem + ".png";
            if (e.picture) {
                const Image rgb = MakeFilledImage(64, 48, ImageFormatRgb24, 40, 60, 90);
                if (!SaveImageFile(m->picture, rgb, ImageFileTypeFromPath(m->picture), 90))
                    throw std::runtime_error("picture not written");
            }
            const int64_t id = db.Storage().Insert(MeteorTable(), *m);
            m->id = static_cast<int32_t>(id);
            // Label 0 still writes a row. The row needs m->id, so it must follow the insert.
            if (e.label >= 0) db.UpsertMeteorExtra(MeteorExtra{m->id, 12, 12, 40, 30, e.label, e.confidence, 1.0e9});
            out.push_back(m);
        }
        return true;
    });
    return out;
}

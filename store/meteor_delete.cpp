// Deleting one event: its rows, then the files derived from its picture path.
#include "store/database.h"
#include "store/schema.h"
#include "store/sql/error.h"

#include <spdlog/spdlog.h>

namespace fs = std::filesystem;

namespace {

bool Inside(const fs::path& file, const fs::path& root) {
    if (root.empty()) return false;
    std::error_code ec;
    const fs::path f = fs::weakly_canonical(fs::absolute(file, ec), ec);
    if (ec) return false;
    const fs::path r = fs::weakly_canonical(fs::absolute(root, ec), ec);
    if (ec) return false;
    const fs::path rel = f.lexically_relative(r);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

bool InsideAny(const fs::path& file, const std::vector<fs::path>& roots) {
    for (const fs::path& root : roots)
        if (Inside(file, root)) return true;
    return false;
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Removes one event file; a missing file is no error, a file outside the
// allowed folders is left alone.
void RemoveEventFile(const fs::path& path, const std::vector<fs::path>& roots, int32_t id) {
    if (!Exists(path)) return;
    if (!InsideAny(path, roots)) {
        spdlog::warn("DataBase: DeleteMeteorEvent: file outside the event folders left in place id={} path={}", id,
                     path.string());
        return;
    }
    std::error_code ec;
    fs::remove(path, ec);
    if (ec)
        spdlog::warn("DataBase: DeleteMeteorEvent: remove failed id={} path={} error={}", id, path.string(),
                     ec.message());
}

}  // namespace

bool DataBase::DeleteMeteorEvent(int32_t id, const std::vector<fs::path>& roots) {
    return DeleteEvent(id, roots) == DeleteResult::kDeleted;
}

DataBase::DeleteResult DataBase::DeleteEvent(int32_t id, const std::vector<fs::path>& roots) {
    try {
        const Simd::Motion::Detector::Meteor meteor = storage_->Get(MeteorTable(), id);
        storage_->Transaction([&] {
            storage_->RemoveByKey(MeteorExtraTable().def, id);
            storage_->RemoveByKey(MeteorTable().def, id);
            return true;
        });

        // Only the file name's own extension is replaced: a dot in a folder
        // name never shortens the base.
        fs::path base = fs::u8path(meteor.picture);
        base.replace_extension();
        const std::string b = base.string();
        RemoveEventFile(b + ".png", roots, id);
        const fs::path video = fs::u8path(meteor.video);
        RemoveEventFile(!meteor.video.empty() && Exists(video) ? video : fs::path(b + ".mp4"), roots, id);
        RemoveEventFile(b + "-roi.png", roots, id);
        RemoveEventFile(b + ".roi.png", roots, id);
        RemoveEventFile(b + ".net.png", roots, id);
        RemoveEventFile(b + ".json", roots, id);
        return DeleteResult::kDeleted;
    } catch (const std::system_error& e) {
        return sql::IsNotFound(e) ? DeleteResult::kNoSuchEvent : DeleteResult::kFailed;
    } catch (const std::exception&) {
        return DeleteResult::kFailed;
    }
}

bool DataBase::DeleteMeteorEvent(int32_t id) {
    return DeleteMeteorEventChecked(id) == DeleteResult::kDeleted;
}

DataBase::DeleteResult DataBase::DeleteMeteorEventChecked(int32_t id) {
    return DeleteMeteorEventChecked(id, {});
}

DataBase::DeleteResult DataBase::DeleteMeteorEventChecked(int32_t id, const std::vector<fs::path>& extra_roots) {
    // The data folders the program uses: the stored one, and the "data"
    // folder beside vt.db that start-up falls back to. Camera output folders
    // lie inside the data folder.
    std::vector<fs::path> roots{fs::u8path(storage_->Path()).parent_path() / "data"};
    roots.insert(roots.end(), extra_roots.begin(), extra_roots.end());
    try {
        sql::Query q;
        q.orderBy = "\"id\"";
        q.limit = 1;
        for (const AppConfig& row : storage_->GetAll(ConfigTable(), q))
            if (!row.data.empty()) roots.push_back(fs::u8path(row.data));
    } catch (const std::exception&) {
        return DeleteResult::kFailed;
    }
    return DeleteEvent(id, roots);
}

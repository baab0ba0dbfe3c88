// Update packages on the host: the manifest as the firmware reads it, building a package folder, and
// telling what one holds. Checking one is pack_verify.cpp, staging one pack_stage.cpp.

#include "pack_package.h"

#include "pack_files.h"

#include "pack_dfuse.h"
#include "pack_manifest.h"
#include "pack_tar.h"

#include <cjson/cJSON.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trim(const std::string& s, bool slashes) {
    size_t a = 0;
    size_t b = s.size();
    while(a < b && is_space(s[a])) {
        a++;
    }
    while(b > a && is_space(s[b - 1])) {
        b--;
    }
    if(slashes) {
        while(a < b && s[a] == '/') {
            a++;
        }
        while(b > a && s[b - 1] == '/') {
            b--;
        }
    }
    return s.substr(a, b - a);
}

// The firmware's path rules: a cleaned folder (trimmed, trailing slashes gone), "/", the trimmed value.
std::string path_cleanup(const std::string& path) {
    std::string p = trim(path, false);
    while(!p.empty() && p.back() == '/') {
        p.pop_back();
    }
    return p;
}

std::string path_append(const std::string& folder, const std::string& value) {
    return path_cleanup(folder) + "/" + trim(value, true);
}

std::string path_dirname(const std::string& path) {
    std::string p = path_cleanup(path);
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(0, slash);
}

uint32_t json_uint32(const cJSON* item) {
    if(!cJSON_IsNumber(item)) {
        return 0;
    }
    const double v = std::trunc(item->valuedouble);
    if(v < 0) {
        return 0;
    }
    if(v >= 4294967296.0) {
        return 0xFFFFFFFFu;
    }
    return (uint32_t)v;
}

std::string json_string(const cJSON* item) {
    return cJSON_IsString(item) && item->valuestring ? item->valuestring : "";
}

// The resources manifest's version line: the update's name, or the package folder's.
std::string resources_version(const PackageBuild& b) {
    if(!b.name.empty()) {
        return b.name;
    }
    std::string folder = b.out_dir;
    while(folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return fs::path(folder).filename().string();
}

// SOURCE_DATE_EPOCH when set, as for the archive's modification times, else 1970: a build of the same
// inputs gives the same package.
std::string resources_timestamp() {
    const char* sde = getenv("SOURCE_DATE_EPOCH");
    return pack_manifest_timestamp(sde && *sde ? strtoull(sde, nullptr, 10) : 0);
}

} // namespace

bool package_read_manifest(const std::string& manifest_path, PackageManifest* manifest, std::string* error) {
    std::vector<uint8_t> bytes;
    if(!pack_read_file(manifest_path, &bytes)) {
        *error = "cannot open the manifest " + manifest_path;
        return false;
    }
    if(bytes.empty() || bytes.size() > 10240) {
        *error = "the manifest holds " + std::to_string(bytes.size()) + " bytes (1 to 10240 are read)";
        return false;
    }
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if(root == nullptr) {
        *error = "the manifest is not JSON";
        return false;
    }
    PackageManifest m;
    m.version = json_uint32(cJSON_GetObjectItem(root, "version"));
    const cJSON* target = cJSON_GetObjectItem(root, "target");
    m.target = cJSON_IsNumber(target) ? (uint8_t)(target->valueint & 0xFF) : 0;
    m.updater_stage_crc32 = json_uint32(cJSON_GetObjectItem(root, "updater_stage_crc32"));
    m.updater_stage = json_string(cJSON_GetObjectItem(root, "updater_stage"));
    m.updater_resources = json_string(cJSON_GetObjectItem(root, "updater_resources"));
    m.updater_sil_fw = json_string(cJSON_GetObjectItem(root, "updater_sil_fw"));
    m.updater_sil_radio_fw = json_string(cJSON_GetObjectItem(root, "updater_sil_radio_fw"));
    m.updater_dfu = json_string(cJSON_GetObjectItem(root, "updater_dfu"));
    m.update_name = json_string(cJSON_GetObjectItem(root, "update_name"));
    m.security_flags = json_uint32(cJSON_GetObjectItem(root, "security_flags"));
    cJSON_Delete(root);
    const std::string folder = path_dirname(manifest_path);
    for(std::string* p : {&m.updater_stage, &m.updater_resources, &m.updater_sil_fw, &m.updater_sil_radio_fw,
                          &m.updater_dfu}) {
        if(!p->empty()) {
            *p = path_append(folder, *p);
        }
    }
    *manifest = m;
    return true;
}

bool package_build(const PackageBuild& b, std::string* error) {
    if(b.out_dir.empty()) {
        *error = "no output folder";
        return false;
    }
    if(b.stage.empty()) {
        *error = "no updater stage image (--stage FILE)";
        return false;
    }
    if(!b.dfu_images.empty() && !b.dfu_file.empty()) {
        *error = "give either images for a DFU file or a DFU file, not both";
        return false;
    }
    if(!b.resources_dir.empty() && !b.resources_tar.empty()) {
        *error = "give either a resources folder or a resources archive, not both";
        return false;
    }
    std::error_code ec;
    fs::create_directories(b.out_dir, ec);
    if(!fs::is_directory(b.out_dir)) {
        *error = "cannot create " + b.out_dir + (ec ? ": " + ec.message() : "");
        return false;
    }
    // `stage` copies everything in the folder: a rebuild must leave nothing of an earlier build. The
    // folder may hold a package's own files, and those this build does not write are removed; anything else
    // is refused before the folder is touched.
    // A signature of an earlier build no longer matches what this one writes: it goes too.
    static const char* const kComponents[] = {PACKAGE_MANIFEST,  PACKAGE_STAGE,     PACKAGE_DFU,
                                              PACKAGE_RESOURCES, PACKAGE_COPROC_FW, PACKAGE_COPROC_NWP,
                                              PACKAGE_SIGNATURE};
    auto is_component = [](const std::string& name) {
        for(const char* c : kComponents) {
            if(name == c) {
                return true;
            }
        }
        return false;
    };
    for(const fs::directory_entry& e : fs::directory_iterator(b.out_dir, ec)) {
        const std::string name = e.path().filename().string();
        if(!is_component(name) || !e.is_regular_file()) {
            *error = b.out_dir + " holds " + name +
                     ", which is no file of a package (stage would copy it "
                     "too); build into an empty folder";
            return false;
        }
    }
    const bool writes[] = {true,
                           true,
                           !b.dfu_images.empty() || !b.dfu_file.empty(),
                           !b.resources_dir.empty() || !b.resources_tar.empty(),
                           !b.coproc_fw.empty(),
                           !b.coproc_nwp.empty(),
                           false};
    for(size_t i = 0; i < sizeof(writes) / sizeof(writes[0]); i++) {
        if(!writes[i]) {
            fs::remove(fs::path(b.out_dir) / kComponents[i], ec);
        }
    }
    auto out = [&](const char* name) { return (fs::path(b.out_dir) / name).string(); };
    cJSON* root = cJSON_CreateObject();
    cJSON_AddNumberToObject(root, "version", 1);
    cJSON_AddNumberToObject(root, "target", b.target);

    std::vector<uint8_t> stage;
    if(!pack_read_file(b.stage, &stage)) {
        *error = "cannot read the stage image " + b.stage;
        cJSON_Delete(root);
        return false;
    }
    bool ok = pack_write_file(out(PACKAGE_STAGE), stage.data(), stage.size(), error);
    cJSON_AddStringToObject(root, "updater_stage", PACKAGE_STAGE);
    cJSON_AddNumberToObject(root, "updater_stage_crc32", pack_crc32(stage));

    if(ok && (!b.dfu_images.empty() || !b.dfu_file.empty())) {
        std::vector<uint8_t> dfu;
        if(!b.dfu_file.empty()) {
            ok = pack_read_file(b.dfu_file, &dfu);
            if(!ok) {
                *error = "cannot read " + b.dfu_file;
            }
        } else {
            DfuseTarget target;
            target.name = "ST...";
            for(const auto& [address, path] : b.dfu_images) {
                DfuseElement e;
                e.address = address;
                if(!pack_read_file(path, &e.data)) {
                    *error = "cannot read " + path;
                    ok = false;
                    break;
                }
                target.elements.push_back(std::move(e));
            }
            if(ok) {
                dfu = dfuse_build({target});
            }
        }
        ok = ok && pack_write_file(out(PACKAGE_DFU), dfu.data(), dfu.size(), error);
        cJSON_AddStringToObject(root, "updater_dfu", PACKAGE_DFU);
    }
    if(ok && (!b.resources_dir.empty() || !b.resources_tar.empty())) {
        std::vector<uint8_t> tar;
        if(!b.resources_tar.empty()) {
            ok = pack_read_file(b.resources_tar, &tar);
            if(!ok) {
                *error = "cannot read " + b.resources_tar;
            }
        } else {
            ok = tar_pack_folder(b.resources_dir, &tar, error);
            // The next update removes what the manifest lists: a folder without one gets the list of what
            // it holds; one its author wrote is kept.
            if(ok && !pack_host_file_exists(b.resources_dir + "/" PACK_RESOURCES_MANIFEST)) {
                ok = pack_manifest_add_to_archive(&tar, resources_version(b), resources_timestamp(), error);
            }
        }
        ok = ok && pack_write_file(out(PACKAGE_RESOURCES), tar.data(), tar.size(), error);
        cJSON_AddStringToObject(root, "updater_resources", PACKAGE_RESOURCES);
    }
    const std::pair<const std::string*, const char*> images[] = {{&b.coproc_fw, PACKAGE_COPROC_FW},
                                                                 {&b.coproc_nwp, PACKAGE_COPROC_NWP}};
    for(const auto& [source, name] : images) {
        if(!ok || source->empty()) {
            continue;
        }
        std::vector<uint8_t> bytes;
        if(!pack_read_file(*source, &bytes)) {
            *error = "cannot read " + *source;
            ok = false;
            break;
        }
        ok = pack_write_file(out(name), bytes.data(), bytes.size(), error);
        cJSON_AddStringToObject(
            root, name == std::string(PACKAGE_COPROC_FW) ? "updater_sil_fw" : "updater_sil_radio_fw", name);
    }
    cJSON_AddStringToObject(root, "update_name", b.name.c_str());
    cJSON_AddNumberToObject(root, "security_flags", b.security_flags);
    char* text = cJSON_Print(root);
    cJSON_Delete(root);
    if(ok) {
        const std::string json = std::string(text) + "\n";
        if(json.size() > 10240) {
            *error = "the manifest would be longer than 10240 bytes";
            ok = false;
        } else {
            ok = pack_write_file(out(PACKAGE_MANIFEST), json.data(), json.size(), error);
        }
    }
    cJSON_free(text);
    return ok;
}

bool package_inspect(const std::string& path, std::string* report, std::string* error) {
    std::ostringstream o;
    auto describe_dfu = [&](const std::string& file) {
        std::vector<uint8_t> dfu;
        if(!pack_read_file(file, &dfu)) {
            o << "  cannot read " << file << "\n";
            return;
        }
        const DfuseContents c = dfuse_read(dfu, dfuse_device_geometry());
        o << "DFU file " << file << ": " << dfu.size() << " bytes, CRC " << (c.crc_ok ? "good" : "BAD")
          << "\n";
        if(c.have_prefix) {
            o << "  prefix: " << std::string(c.prefix.szSignature, 5) << " v" << (unsigned)c.prefix.bVersion
              << ", image size " << c.prefix.DFUImageSize << ", targets " << (unsigned)c.prefix.bTargets
              << "\n";
        }
        for(size_t t = 0; t < c.targets.size(); t++) {
            const DfuseTarget& target = c.targets[t];
            o << "  target " << t << ": alternate " << (unsigned)target.alternate << ", name \""
              << target.name << "\"";
            if(t < c.target_prefixes.size()) {
                o << ", size " << c.target_prefixes[t].dwTargetSize << ", elements "
                  << c.target_prefixes[t].dwNbElements;
            }
            o << "\n";
            for(size_t e = 0; e < target.elements.size(); e++) {
                const DfuseElement& el = target.elements[e];
                uLong crc = crc32(0L, el.data.data(), (uInt)el.data.size());
                o << "    element " << e << ": address " << pack_hex_address(el.address) << ", size "
                  << el.data.size() << ", end " << pack_hex_address((uint64_t)el.address + el.data.size())
                  << ", CRC-32 " << pack_hex32((uint32_t)crc) << "\n";
            }
        }
        if(c.have_suffix) {
            char line[160];
            snprintf(
                line, sizeof(line),
                "  suffix: device 0x%04X, product 0x%04X, vendor 0x%04X, DFU 0x%04X, length %u, CRC 0x%08X\n",
                c.suffix.bcdDevice, c.suffix.idProduct, c.suffix.idVendor, c.suffix.bcdDFU, c.suffix.bLength,
                c.suffix.dwCRC);
            o << line;
        }
        o << "  headers: " << dfu_format_result_text(c.headers)
          << "; layout: " << dfu_format_result_text(c.layout) << "\n";
    };
    auto describe_file = [&](const char* what, const std::string& file) {
        std::vector<uint8_t> bytes;
        if(!pack_read_file(file, &bytes)) {
            o << what << " " << file << ": MISSING\n";
            return false;
        }
        o << what << " " << file << ": " << bytes.size() << " bytes, CRC-32 " << pack_hex32(pack_crc32(bytes))
          << "\n";
        return true;
    };
    if(!fs::is_directory(path) && fs::path(path).extension() == ".dfu") {
        describe_dfu(path);
        *report = o.str();
        return true;
    }
    const std::string manifest_path =
        fs::is_directory(path) ? (fs::path(path) / PACKAGE_MANIFEST).string() : path;
    PackageManifest m;
    if(!package_read_manifest(manifest_path, &m, error)) {
        return false;
    }
    o << "manifest " << manifest_path << ": version " << m.version << ", target " << (unsigned)m.target
      << ", name \"" << m.update_name << "\", security flags " << m.security_flags << "\n";
    if(!m.updater_stage.empty() && describe_file("stage image", m.updater_stage)) {
        o << "  manifest CRC-32 " << pack_hex32(m.updater_stage_crc32) << "\n";
    }
    if(!m.updater_dfu.empty()) {
        describe_dfu(m.updater_dfu);
    }
    if(!m.updater_sil_radio_fw.empty()) {
        describe_file("co-processor radio stack", m.updater_sil_radio_fw);
    }
    if(!m.updater_sil_fw.empty()) {
        describe_file("co-processor firmware", m.updater_sil_fw);
    }
    if(!m.updater_resources.empty() && describe_file("resources archive", m.updater_resources)) {
        std::vector<uint8_t> tar;
        pack_read_file(m.updater_resources, &tar);
        const TarWalk walk = tar_walk(tar);
        for(const TarEntryInfo& e : walk.entries) {
            o << "  " << (e.type == '5' ? "dir " : "file") << " " << e.name;
            if(e.type != '5') {
                o << " (" << e.size << " bytes)";
            }
            o << "\n";
        }
        o << "  " << (walk.ok ? "end of archive" : "BROKEN: " + walk.problem) << "\n";
    }
    *report = o.str();
    return true;
}

#include "pack_package.h"

#include "pack_dfuse.h"
#include "pack_tar.h"

#include <cjson/cJSON.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

bool read_file(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if(!in) {
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool write_file(const std::string& path, const void* data, size_t size, std::string* error) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), (std::streamsize)size);
        if(!out) {
            *error = "cannot write " + temporary + ": " + strerror(errno);
            out.close();
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if(ec) {
        *error = "cannot write " + path + ": " + ec.message();
        return false;
    }
    return true;
}

uint32_t crc32_of(const std::vector<uint8_t>& bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t done = 0;
    while(done < bytes.size()) {
        const uInt n = bytes.size() - done > 0x40000000u ? 0x40000000u : (uInt)(bytes.size() - done);
        crc = crc32(crc, bytes.data() + done, n);
        done += n;
    }
    return (uint32_t)crc;
}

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

bool host_file_exists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string hex32(uint32_t v) {
    char text[16];
    snprintf(text, sizeof(text), "%08X", v);
    return text;
}

std::string hex_address(uint64_t v) {
    char text[24];
    snprintf(text, sizeof(text), "0x%08llX", (unsigned long long)v);
    return text;
}

struct Verdict {
    PackageVerdict v;
    UpdateExecutorTaskStage stage = UpdateExecutorTaskStageReadManifest;
    uint8_t percent = 0;

    void at(UpdateExecutorTaskStage s, uint8_t p) {
        stage = s;
        percent = p;
    }
    PackageVerdict& fail(const std::string& why) {
        v.ok = false;
        v.stage = stage;
        v.percent = percent;
        v.text = std::string(update_task_get_error_message(stage, percent)) + "\n#[" + std::to_string(stage) +
                 "-" + std::to_string(percent) + "]";
        v.notes.push_back("FAIL: " + why);
        return v;
    }
    void note(const std::string& what) {
        v.notes.push_back(what);
    }
};

// Extraction refuses names that would leave the destination and records whose names the header cannot
// hold; such an entry fails the unpack when it is reached.
const char* unsafe_entry(const TarEntryInfo& e) {
    if(e.type == 'L' || e.type == 'K' || e.type == 'x' || e.type == 'g') {
        return "long-name or extended-header record";
    }
    if(!e.name.empty() && e.name[0] == '/') {
        return "absolute name";
    }
    if(e.name.find('\\') != std::string::npos) {
        return "backslash in the name";
    }
    if(e.name.size() >= 2 && e.name[1] == ':') {
        return "drive letter in the name";
    }
    std::stringstream parts(e.name);
    std::string part;
    while(std::getline(parts, part, '/')) {
        if(part == "..") {
            return "\"..\" in the name";
        }
    }
    return nullptr;
}

} // namespace

bool package_read_manifest(const std::string& manifest_path, PackageManifest* manifest, std::string* error) {
    std::vector<uint8_t> bytes;
    if(!read_file(manifest_path, &bytes)) {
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
    static const char* const kComponents[] = {PACKAGE_MANIFEST,  PACKAGE_STAGE,     PACKAGE_DFU,
                                              PACKAGE_RESOURCES, PACKAGE_COPROC_FW, PACKAGE_COPROC_NWP};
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
                           !b.coproc_nwp.empty()};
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
    if(!read_file(b.stage, &stage)) {
        *error = "cannot read the stage image " + b.stage;
        cJSON_Delete(root);
        return false;
    }
    bool ok = write_file(out(PACKAGE_STAGE), stage.data(), stage.size(), error);
    cJSON_AddStringToObject(root, "updater_stage", PACKAGE_STAGE);
    cJSON_AddNumberToObject(root, "updater_stage_crc32", crc32_of(stage));

    if(ok && (!b.dfu_images.empty() || !b.dfu_file.empty())) {
        std::vector<uint8_t> dfu;
        if(!b.dfu_file.empty()) {
            ok = read_file(b.dfu_file, &dfu);
            if(!ok) {
                *error = "cannot read " + b.dfu_file;
            }
        } else {
            DfuseTarget target;
            target.name = "ST...";
            for(const auto& [address, path] : b.dfu_images) {
                DfuseElement e;
                e.address = address;
                if(!read_file(path, &e.data)) {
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
        ok = ok && write_file(out(PACKAGE_DFU), dfu.data(), dfu.size(), error);
        cJSON_AddStringToObject(root, "updater_dfu", PACKAGE_DFU);
    }
    if(ok && (!b.resources_dir.empty() || !b.resources_tar.empty())) {
        std::vector<uint8_t> tar;
        if(!b.resources_tar.empty()) {
            ok = read_file(b.resources_tar, &tar);
            if(!ok) {
                *error = "cannot read " + b.resources_tar;
            }
        } else {
            ok = tar_pack_folder(b.resources_dir, &tar, error);
        }
        ok = ok && write_file(out(PACKAGE_RESOURCES), tar.data(), tar.size(), error);
        cJSON_AddStringToObject(root, "updater_resources", PACKAGE_RESOURCES);
    }
    const std::pair<const std::string*, const char*> images[] = {{&b.coproc_fw, PACKAGE_COPROC_FW},
                                                                 {&b.coproc_nwp, PACKAGE_COPROC_NWP}};
    for(const auto& [source, name] : images) {
        if(!ok || source->empty()) {
            continue;
        }
        std::vector<uint8_t> bytes;
        if(!read_file(*source, &bytes)) {
            *error = "cannot read " + *source;
            ok = false;
            break;
        }
        ok = write_file(out(name), bytes.data(), bytes.size(), error);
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
            ok = write_file(out(PACKAGE_MANIFEST), json.data(), json.size(), error);
        }
    }
    cJSON_free(text);
    return ok;
}

PackageVerdict package_verify(const PackageVerify& verify) {
    Verdict r;
    std::string manifest_path = verify.manifest_path;
    if(fs::is_directory(manifest_path)) {
        manifest_path = (fs::path(manifest_path) / PACKAGE_MANIFEST).string();
    }
    // The manifest stage, with the percentage reported before each of its checks.
    r.at(UpdateExecutorTaskStageReadManifest, 5);
    if(verify.device_target != PACKAGE_DEVICE_TARGET) {
        return r.fail("the device's hardware target " + std::to_string(verify.device_target) + " is not " +
                      std::to_string(PACKAGE_DEVICE_TARGET));
    }
    r.at(UpdateExecutorTaskStageReadManifest, 25);
    PackageManifest m;
    std::string error;
    if(!package_read_manifest(manifest_path, &m, &error)) {
        return r.fail(error);
    }
    r.note("manifest " + manifest_path + ": version " + std::to_string(m.version) + ", target " +
           std::to_string(m.target));
    if(m.version != 1) {
        return r.fail("manifest version " + std::to_string(m.version) + ", expected 1");
    }
    if(m.target != verify.device_target) {
        return r.fail("manifest for target " + std::to_string(m.target) + ", device is " +
                      std::to_string(verify.device_target));
    }
    if(m.updater_stage.empty()) {
        return r.fail("no updater stage in the manifest");
    }
    std::vector<uint8_t> stage;
    if(!host_file_exists(m.updater_stage) || !read_file(m.updater_stage, &stage)) {
        return r.fail("cannot open the stage image " + m.updater_stage);
    }
    if(crc32_of(stage) != m.updater_stage_crc32) {
        return r.fail("stage image CRC-32 " + hex32(crc32_of(stage)) + ", manifest says " +
                      hex32(m.updater_stage_crc32));
    }
    r.note("stage image " + m.updater_stage + ": CRC-32 " + hex32(m.updater_stage_crc32) + " matches");
    const bool firmware = verify.do_firmware && !m.updater_dfu.empty();
    const bool coproc = verify.do_917 && !m.updater_sil_fw.empty();
    const bool radio = verify.do_917_radio && !m.updater_sil_radio_fw.empty();
    const bool resources = verify.do_resources && !m.updater_resources.empty();
    const struct {
        bool selected;
        uint8_t percent;
        const std::string* path;
        const char* what;
    } components[] = {{firmware, 55, &m.updater_dfu, "DFU file"},
                      {coproc, 65, &m.updater_sil_fw, "co-processor firmware"},
                      {radio, 75, &m.updater_sil_radio_fw, "co-processor radio stack"},
                      {resources, 90, &m.updater_resources, "resources archive"}};
    for(const auto& c : components) {
        r.at(UpdateExecutorTaskStageReadManifest, c.percent);
        if(c.selected && !host_file_exists(*c.path)) {
            return r.fail(std::string("no ") + c.what + " at " + *c.path);
        }
    }

    if(firmware) {
        r.at(UpdateExecutorTaskStageValidateDFUImage, 0);
        std::vector<uint8_t> dfu;
        if(!read_file(m.updater_dfu, &dfu)) {
            return r.fail("cannot open " + m.updater_dfu);
        }
        const DfuseContents c = dfuse_read(dfu, dfuse_device_geometry(verify.flash_size));
        if(!c.crc_ok) {
            r.at(UpdateExecutorTaskStageValidateDFUImage, dfu_format_crc_pass_percent(dfu.size()));
            return r.fail("the CRC-32 of the DFU file is not the DFU residue");
        }
        r.note("DFU file " + m.updater_dfu + ": CRC good");
        if(c.headers != DfuFormatOk) {
            r.at(UpdateExecutorTaskStageValidateDFUImage, UPDATE_TASK_DFU_HEADER_ERROR_PERCENT);
            return r.fail(std::string("DFU header: ") + dfu_format_result_text(c.headers));
        }
        if(c.layout != DfuFormatOk) {
            r.at(UpdateExecutorTaskStageValidateDFUImage, UPDATE_TASK_DFU_LAYOUT_ERROR_PERCENT);
            return r.fail("DFU target " + std::to_string(c.layout_where.target) + ", element " +
                          std::to_string(c.layout_where.element) + ": " + dfu_format_result_text(c.layout));
        }
        r.note("DFU file: " + std::to_string(c.prefix.bTargets) + " target(s), " +
               std::to_string(c.layout_where.elements) + " element(s) inside the flash");
    }
    // The co-processor's images, in the order the update sends them. Their format is the co-processor
    // bootloader's own: only the size is checked here. An empty image goes through the upload (a transfer
    // of no data) and is refused by the bootloader's install, three times, so the update ends in the
    // install stage; with the bootloader's answer in under 3 seconds, before the install wait reports any
    // progress, at 0 %.
    const struct {
        bool selected;
        const std::string* path;
        const char* what;
        UpdateExecutorTaskStage write;
        UpdateExecutorTaskStage install;
    } images[] = {{radio, &m.updater_sil_radio_fw, "co-processor radio stack",
                   UpdateExecutorTaskStage917RadioWrite, UpdateExecutorTaskStage917RadioInstall},
                  {coproc, &m.updater_sil_fw, "co-processor firmware", UpdateExecutorTaskStage917Write,
                   UpdateExecutorTaskStage917Install}};
    for(const auto& image : images) {
        if(!image.selected) {
            continue;
        }
        // A file that cannot be opened ends the upload at its start.
        r.at(image.write, 0);
        std::error_code ec;
        const uintmax_t size = fs::file_size(*image.path, ec);
        if(ec) {
            return r.fail(std::string("cannot read the ") + image.what + " " + *image.path + ": " +
                          ec.message());
        }
        if(size == 0) {
            r.at(image.install, 0);
            return r.fail(std::string("the ") + image.what + " " + *image.path +
                          " is empty: the co-processor's bootloader refuses to install it");
        }
        r.note(std::string(image.what) + " " + *image.path + ": " + std::to_string(size) +
               " bytes; its contents are not checked (only the co-processor's bootloader can tell whether "
               "it installs)");
    }
    if(resources) {
        r.at(UpdateExecutorTaskStageResourcesFileUnpack, 0);
        std::vector<uint8_t> tar;
        if(!read_file(m.updater_resources, &tar)) {
            return r.fail("cannot open " + m.updater_resources);
        }
        const TarWalk walk = tar_walk(tar);
        if(!walk.ok) {
            return r.fail("resources archive: " + walk.problem);
        }
        for(const TarEntryInfo& e : walk.entries) {
            if(const char* why = unsafe_entry(e)) {
                // The entry's progress report comes just before it is extracted.
                r.at(UpdateExecutorTaskStageResourcesFileUnpack,
                     (uint8_t)((e.header_offset + 512) * 100 / (tar.size() + 1)));
                return r.fail("resources entry \"" + e.name + "\": " + why);
            }
        }
        r.note("resources archive " + m.updater_resources + ": " + std::to_string(walk.entries.size()) +
               " entries, headers intact");
    }
    r.v.ok = true;
    r.v.stage = UpdateExecutorTaskStageCompleted;
    r.v.percent = 100;
    return r.v;
}

bool package_inspect(const std::string& path, std::string* report, std::string* error) {
    std::ostringstream o;
    auto describe_dfu = [&](const std::string& file) {
        std::vector<uint8_t> dfu;
        if(!read_file(file, &dfu)) {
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
                o << "    element " << e << ": address " << hex_address(el.address) << ", size "
                  << el.data.size() << ", end " << hex_address((uint64_t)el.address + el.data.size())
                  << ", CRC-32 " << hex32((uint32_t)crc) << "\n";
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
        if(!read_file(file, &bytes)) {
            o << what << " " << file << ": MISSING\n";
            return false;
        }
        o << what << " " << file << ": " << bytes.size() << " bytes, CRC-32 " << hex32(crc32_of(bytes))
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
        o << "  manifest CRC-32 " << hex32(m.updater_stage_crc32) << "\n";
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
        read_file(m.updater_resources, &tar);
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

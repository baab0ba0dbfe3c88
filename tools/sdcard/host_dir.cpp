#include "host_dir.h"

#include <cstring>
#include <dirent.h>

bool host_dir_list(const std::string& path, std::vector<std::string>* names) {
    DIR* d = opendir(path.c_str());
    if(!d) {
        return false;
    }
    while(struct dirent* de = readdir(d)) {
        if(strcmp(de->d_name, ".") && strcmp(de->d_name, "..")) {
            names->push_back(de->d_name);
        }
    }
    closedir(d);
    return true;
}

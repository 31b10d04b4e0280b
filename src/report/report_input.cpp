/*
 * Expands the inputs into one flat list of files: a folder is replaced in place by its sorted .csv
 * entries, and any other name goes through unchecked.
 */
#include "report_input.h"

#include "report_error.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kzd {

namespace fs = std::filesystem;

std::vector<std::string> InputFiles(const std::vector<std::string>& inputs) {
    std::vector<std::string> files;
    for (const std::string& input : inputs) {
        std::error_code error;
        if (!fs::is_directory(input, error)) {
            files.push_back(input); // anything else is told apart when it is opened
            continue;
        }
        std::vector<std::string> found;
        for (fs::directory_iterator entry(input, error), end; !error && entry != end;
             entry.increment(error)) {
            // Hidden files are an editor's or a copy's, not the station's.
            if (entry->path().extension() == ".csv" &&
                !entry->path().filename().string().starts_with('.')) {
                found.push_back(entry->path().string());
            }
        }
        // Looked at before the empty list: a folder that could not be opened leaves `found` empty
        // too, and would be told as one without .csv files.
        if (error) {
            throw InputError(input, 0, "cannot read this folder: " + error.message());
        }
        if (found.empty()) {
            throw InputError(input, 0, "this folder holds no .csv file");
        }
        // A directory lists its entries in no set order. Sorting `found` alone keeps the inputs in
        // the command line's order.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

} // namespace kzd

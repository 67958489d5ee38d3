// Outputs written under temporary names beside their final ones, and put in place together
// once all of them are complete: a run that fails leaves no new file behind and never removes
// or damages the files of an earlier run.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace isoline::gis {

// InputError "<output>: is the source itself" when the output path names the source file (a
// link, or another spelling of its path): putting the output in place would replace it.
void check_not_source(const std::string& output, const std::string& source);

// The path an output is put in place at: a symbolic link is followed to the file it names, as
// the programs write through a link (the link stays, and names the new file). InputError
// "<output>: is a FIFO, which an output does not replace" (a device, a socket) when something
// other than a file or a folder stands there; RunError "<output>: cannot write: Is a
// directory" for a folder, as the commit says it, except with `folder_output` (a format whose
// output is a folder, Zarr) a folder that is one of that format's stores, replaced whole.
[[nodiscard]] std::string destination_path(const std::string& output, bool folder_output = false);

class Staging {
public:
    Staging() = default;
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    // Removes every temporary file that was not put in place.
    ~Staging();

    // A temporary path for the output `final_path`: in the same folder, with the same
    // extension, under a stem of its own ("run1~3f09c2.tif" for "run1.tif"), created empty so
    // that nothing else takes it. Every file a writer then makes under that stem (side files
    // such as "run1~3f09c2.tif.aux.xml") is an output too. Where `side_suffixes` name side
    // files ("run1.tif" + ".aux.xml") that the new output does not bring, the files of those
    // names are removed with the commit, so that no stale side file describes the new output.
    // RunError "<final_path>: cannot write: <reason>" when the folder takes no file. The output
    // goes through links as destination_path says, and its InputError stops a device, a FIFO
    // or a socket here; a folder stops the commit.
    std::string reserve(const std::string& final_path, std::vector<std::string> side_suffixes = {});
    // The same name with nothing at it, for a GDAL driver that makes its file (or folder, as
    // Zarr's) itself and refuses one that is there (GeoPackage): the random stem keeps it ours.
    std::string reserve_for_driver(const std::string& final_path,
                                   std::vector<std::string> side_suffixes = {});
    // A side file of the output whose name ends in `from` is put in place ending in `to`
    // (".wld" to ".pgw").
    void rename_suffix(const std::string& final_path, std::string from, std::string to);
    // A file removed with the commit (moved aside first, like every file that is replaced).
    void retire(const std::string& path);

    // The reason in a writer's message, with every temporary name replaced by the final one.
    [[nodiscard]] std::string explain(std::string reason) const;

    // Puts every output in place. Files of the same names are moved aside first and removed
    // only once all outputs are in place; when one cannot be put in place, those already
    // placed are removed again and the files moved aside come back. RunError naming the output
    // that failed. A signal waits until the commit is done, so that it never leaves a mix of
    // new and earlier files; and the commit waits (10 s at most, then a RunError) while another
    // run puts its files in place in the same folder.
    void commit();

private:
    struct Reservation {
        std::string given_path; // as the caller named it (final_path: through the links)
        std::string final_path;
        std::string folder;
        std::string final_stem;
        std::string temp_stem;
        std::vector<std::pair<std::string, std::string>> suffixes;
        std::vector<std::string> side_suffixes;
    };
    // (temporary path, final path) of every file made under the reservations' stems.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> staged_files() const;
    std::string reserve_at(const std::string& given_path, const std::string& final_path,
                           std::vector<std::string> side_suffixes);
    void remove_temporaries() const;

    std::vector<Reservation> reservations_;
    std::vector<std::string> retired_;
    bool committed_ = false;
};

} // namespace isoline::gis

// id3load [-c] [LISTING]: writes the records of a listing (id3show -l) back
// into the files it names, beneath the current folder; with -c, checks that
// each file holds what its line says instead.
//
// The whole listing is read and checked before any file is opened for
// writing: a line that is malformed, names a file outside the folder or
// names a file already named writes nothing anywhere. Only the files whose
// record differs from their line are then written, each as id3stamp writes
// one; the others are not opened for writing.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <string_view>

#include "file_descriptor.hpp"
#include "listing_check.hpp"
#include "listing_faults.hpp"
#include "listing_text.hpp"
#include "listing_write_back.hpp"
#include "messages.hpp"
#include "output.hpp"

namespace {

// The listing at path, or on standard input (nullptr), read whole; where it
// cannot be, said so. Its file is closed before any file it names is opened.
read_text read_whole(const char* path, std::string_view name)
{
    const file_descriptor file{path == nullptr ? -1 : ::open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC)};
    if (path != nullptr && file.fd() < 0) {
        complain("Can't open ", name);
        return {};
    }
    read_text listing = read_listing(path == nullptr ? STDIN_FILENO : file.fd());
    if (!listing.read)
        complain("Can't read ", name);
    return listing;
}

// Writes a changed file's record, saying why where it cannot.
bool write_file(const listing_text& text, const named_file& file, std::string_view path)
{
    switch (write_back(text, file)) {
    case written_back::ok:
        return true;
    case written_back::cant_open:
        complain("Can't open ", path);
        return false;
    case written_back::cant_write:
        complain("Can't write ", path);
        return false;
    case written_back::cant_restore:
        complain("Can't restore ", path);
        return false;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    std::array<bool, 1> checking{};
    const int first = read_options(argc, argv, "c", checking);
    if (first < 0 || argc - first > 1)
        return usage("id3load [-c] [listing]");
    const bool from_input = first == argc || std::string_view(argv[first]) == "-";
    const std::string_view name = from_input ? "standard input" : argv[first];
    // Past a file-size limit a write must fail and be undone, not kill us.
    (void)std::signal(SIGXFSZ, SIG_IGN);

    const read_text listing = read_whole(from_input ? nullptr : argv[first], name);
    if (!listing.read)
        return 1;
    const listing_text& text = listing.text;
    const fault_teller teller{.tell =
                                  [](const void* context, const listing_fault& fault) {
                                      tell_listing_fault(*static_cast<const std::string_view*>(context), fault);
                                  },
                              .context = &name};
    const checked_listing checked = check_listing(text, teller);
    if (!checked.sound)
        return 1;

    start_output();
    int status = 0;
    flushed out = flushed::ok;
    for (std::size_t i = 0; i < checked.files.size && out == flushed::ok; ++i) {
        const named_file& file = checked.files.items[i];
        const std::string_view path = path_as_written(text, file);
        switch (file.state) {
        case file_state::unchanged:
            break;
        case file_state::cant_open:
            complain("Can't open ", path);
            status = 1;
            break;
        case file_state::cant_read:
            complain("Can't read ", path);
            status = 1;
            break;
        case file_state::changed:
            if (!checking[0]) {
                status = write_file(text, file, path) ? status : 1;
                break;
            }
            constexpr std::string_view differs = ": differs\n";
            if ((out = make_room(path.size() + differs.size())) == flushed::ok) {
                hold(path);
                hold(differs);
            }
            status = 1;
            break;
        }
    }
    if (out == flushed::ok)
        out = flush_output();
    if (out == flushed::failed)
        complain("Can't write output");
    return out == flushed::ok ? status : 1;
}

#include "compose_page.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "context.h"
#include "diagnostics.h"
#include "file_system.h"
#include "heed.h"
#include "message_report.h"
#include "page_run.h"
#include "same_file.h"
#include "stop_signals.h"
#include "tape.h"
#include "written_files.h"

namespace {

// Why the page failed, kept for the run's report of it; reported when
// told is true, which a located run always is.
void fail(kel_context& ctx, kel_page_run& run, bool told, std::string reason) {
    if (told || ctx.reporter.locating) kel_diagnose<kel_message::page_failed>(ctx.reporter, reason.c_str());
    run.failure = std::move(reason);
}

void report_source_itself(kel_context& ctx, const char* source_path, const char* destination_path, kel_page_run& run) {
    fail(ctx, run, true, kel_page_failure_reason<kel_page_failure::page_is_source>(destination_path, source_path));
}

void report_run_template(kel_context& ctx, const std::string& template_path, const char* destination_path,
                         kel_page_run& run) {
    fail(ctx, run, true,
         kel_page_failure_reason<kel_page_failure::page_is_run_template>(destination_path, template_path.c_str()));
}

// The page's file was read by the run (kel_out_stream::refusal), which the
// page, written, would destroy.
void report_refused(kel_context& ctx, const char* destination_path, kel_page_refusal why, kel_page_run& run) {
    fail(ctx, run, true,
         why == kel_page_refusal::included_by_page
             ? kel_page_failure_reason<kel_page_failure::page_is_included>(destination_path)
             : kel_page_failure_reason<kel_page_failure::page_is_included_by_run>(destination_path));
}

void report_write_error(kel_context& ctx, const char* destination_path, int error, kel_page_run& run) {
    fail(ctx, run, true,
         kel_page_failure_reason<kel_page_failure::page_unwritten>(destination_path, std::strerror(error)));
}

// Without places, a page that cannot be created or a source that does not
// open fail without a word, as they always have.
void report_not_created(kel_context& ctx, const char* destination_path, int error, kel_page_run& run) {
    fail(ctx, run, false,
         kel_page_failure_reason<kel_page_failure::page_not_created>(destination_path, std::strerror(error)));
}

// A template refused as it is not a regular file says so in every run.
void report_not_opened(kel_context& ctx, const char* source_path, const kel_opened_template& source,
                       kel_page_run& run) {
    fail(ctx, run, source.not_regular,
         kel_page_failure_reason<kel_page_failure::template_unopened>(source_path, kel_unopened_reason(source)));
}

// The destination, opened and left as it was: a descriptor written without
// a C stream, or, when the destination's directories had to be made, a C
// stream; and its status, unless it was created just now.
struct destination_file {
    kel_opened_page page;
    std::optional<struct stat> status;
    bool created = false;
    std::uint64_t stale_bytes = 0;  // of the old page, all still there
    explicit operator bool() const { return static_cast<bool>(page); }
    // Empties a page that will not be written after all, unless the run has
    // read its file.
    void drop_stale_bytes(kel_disk& disk) {
        if (stale_bytes == 0 || (status && disk.written().read_by_run(kel_identity_of(*status)))) return;
        if (disk.system().cut(page.descriptor(), 0)) stale_bytes = 0;
    }
    // Closes it; true when everything written reached the file.
    bool close() { return page.file ? close_file(page.file) : page.fd.close(); }
};

std::optional<struct stat> status_of(kel_context& ctx, std::FILE* file) {
    struct stat status {};
    if (file == nullptr || !ctx.disk.system().status_of(::fileno(file), status)) return std::nullopt;
    return status;
}

// A destination that was not there is created as an empty file that cannot
// be the source, whose status is then never needed.
kel_opened_page create_destination(kel_context& ctx, const char* destination_path, kel_page_run& run) {
    if (run.destinations_exist) return {};
    kel_opened_page page = ctx.disk.system().open_page(destination_path, kel_page_opening::new_only);
    run.destinations_exist = !page && errno == EEXIST;
    return page;
}

// The identity of the file at path, when there is one.
std::optional<kel_file_identity> identity_at(kel_context& ctx, const char* path) {
    struct stat status {};
    if (!ctx.disk.system().take_status(path, status)) return std::nullopt;
    return kel_identity_of(status);
}

// True when destination is an existing regular file that is the source:
// opening it for writing would empty the source before it is read.
bool destination_is_source(kel_context& ctx, const char* source_path, const char* destination_path) {
    struct stat destination {};
    return ctx.disk.system().take_status(destination_path, destination) && S_ISREG(destination.st_mode) &&
           identity_at(ctx, source_path) == kel_identity_of(destination);
}

// True when the open regular file must not be emptied: it is the source,
// or another template of the run.
bool refuse_to_empty(kel_context& ctx, const char* source_path, const std::optional<kel_file_identity>& source,
                     const char* destination_path, const struct stat& status, kel_page_run& run) {
    if (source == kel_identity_of(status)) {
        report_source_itself(ctx, source_path, destination_path, run);
        return true;
    }
    if (const std::optional<std::string> other = run.template_at(ctx.disk.system(), kel_identity_of(status))) {
        report_run_template(ctx, *other, destination_path, run);
        return true;
    }
    return false;
}

// The source of a run that has taken the status of every template, to tell
// whether a page is written over one of them, is given that status: a run
// over the pages of its last build then takes no status twice.
kel_opened_template open_source(kel_context& ctx, const char* source_path, const kel_page_run& run) {
    if (ctx.disk.regular_files_only) return ctx.disk.system().open_regular_template(source_path);
    if (const std::optional<struct stat> listed = run.listed_status())
        return ctx.disk.system().open_template_as(source_path, *listed);
    return ctx.disk.system().open_template(source_path);
}

// The destination, opened after the source's identity is known, or none
// when it is the source or another template of the run. It is opened without
// being emptied, so that the open file's own status tells what it is, however
// the path leads there; an old page is left whole for the output stream,
// which holds the page back until its composition has ended and every file
// that it read is known, and only then cuts the old page to its first byte
// and writes (kel_out_stream::release).
//
// A page that was not there is created first, since it cannot be the source.
// Otherwise the source is opened first, with the status that the run took of
// it (open_source), or its open file tells its identity without a stat() of
// its path (a file system that gives its bytes alone is asked by the path).
// A source that did not open is opened again after the destination, which
// may be that very file, created just now.
destination_file open_destination(kel_context& ctx, const char* source_path, const char* destination_path,
                                  kel_page_run& run, kel_opened_template& source) {
    if (kel_opened_page created = create_destination(ctx, destination_path, run))
        return {std::move(created), std::nullopt, true};
    source = open_source(ctx, source_path, run);
    const std::optional<kel_file_identity> source_identity = source.status
                                                                 ? std::optional(kel_identity_of(*source.status))
                                                                 : identity_at(ctx, source_path);
    kel_opened_page page = ctx.disk.system().open_page(destination_path, kel_page_opening::existing_too);
    if (!page) {
        if (destination_is_source(ctx, source_path, destination_path)) {
            report_source_itself(ctx, source_path, destination_path, run);
            return {};
        }
        page = ctx.disk.system().open_page(destination_path, kel_page_opening::making_directories);
        if (!page) {
            report_not_created(ctx, destination_path, errno, run);
            return {};
        }
        std::optional<struct stat> status = status_of(ctx, page.file.get());
        return {std::move(page), status};
    }
    struct stat status {};
    if (!ctx.disk.system().status_of(page.descriptor(), status)) return {std::move(page), std::nullopt};
    // Devices and pipes are written as they are.
    if (!S_ISREG(status.st_mode)) return {std::move(page), status};
    if (refuse_to_empty(ctx, source_path, source_identity, destination_path, status, run)) return {};
    if (status.st_size == 0) run.destinations_exist = false;
    const auto old_bytes = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
    return {std::move(page), status, false, old_bytes};
}

kel_page_descriptor sink_of(const destination_file& destination) {
    return {destination.page.descriptor(), destination.status ? &*destination.status : nullptr, destination.created,
            destination.stale_bytes, true};
}

// The source's file or, from a file system that holds it in memory, its bytes.
void stream_from(kel_context& ctx, kel_opened_template& source, std::optional<kel_in_stream>& in) {
    if (source.bytes) {
        in.emplace(source.bytes->data(), source.bytes->size());
        return;
    }
    in.emplace(ctx.disk, std::move(source.file));
    if (ctx.reporter.locating) in->keep_places();
    if (source.status) in->assume_status(*source.status);
}

// Composes the page until its input ends or a write into it fails, which
// its stream then tells.
void compose_until_unwritable(kel_context& ctx, kel_in_stream& in, kel_out_stream& out) {
    try {
        kel_compose_stream(ctx, in, out);
    } catch (const kel_write_failed&) {
    }
}

int fail_stopped(kel_context& ctx, kel_page_run& run, kel_stopped& stop) {
    kel_report_stopped(ctx.reporter, stop);
    run.failure = kel_page_failure_reason<kel_page_failure::stopped_by_signal>(kel_signal_name(stop.signal));
    return -1;
}

int compose_page(kel_context& ctx, const char* source_path, const char* destination_path, kel_page_run& run);

}  // namespace

int kel_compose_page(kel_context& ctx, const char* source_path, const char* destination_path) {
    kel_page_run one_page;
    return kel_compose_page(ctx, source_path, destination_path, one_page);
}

int kel_compose_page(kel_context& ctx, const char* source_path, const char* destination_path, kel_page_run& run) {
    try {
        return compose_page(ctx, source_path, destination_path, run);
    } catch (kel_stopped& stop) {
        return fail_stopped(ctx, run, stop);
    }
}

namespace {

int compose_page(kel_context& ctx, const char* source_path, const char* destination_path, kel_page_run& run) {
    // What is reported outside the composition is placed at the template.
    const kel_place page(ctx.reporter, source_path, nullptr);
    const kel_run_reads_noted reads(ctx.disk.written(), run.files_read);
    if (ctx.composed_files != nullptr) ctx.composed_files->begin_page(destination_path);
    const std::uint64_t created_before = ctx.disk.written().created();
    kel_opened_template source;
    destination_file destination = open_destination(ctx, source_path, destination_path, run, source);
    if (!destination) return -1;
    if (destination.status && ctx.composed_files != nullptr) ctx.composed_files->page_opened(*destination.status);
    // A source that cannot be opened leaves the destination empty.
    if (!source)
        source = ctx.disk.regular_files_only ? ctx.disk.system().open_regular_template(source_path)
                                             : ctx.disk.system().open_template(source_path);
    if (!source) {
        report_not_opened(ctx, source_path, source, run);
        destination.drop_stale_bytes(ctx.disk);
        return -1;
    }
    if (ctx.composed_files != nullptr)
        ctx.composed_files->opened(source_path, source.status ? &*source.status : nullptr);

    int read_error, write_error;
    kel_page_refusal refusal;
    const std::uint64_t stopped_before = ctx.reporter.stopped();
    {
        // Only a source without bytes can be the destination created empty
        // just before, which this page then writes into.
        const bool may_be_destination = source.file && (!source.status || source.status->st_size == 0);
        std::optional<kel_in_stream> in;
        stream_from(ctx, source, in);
        in->open_since(destination.created && may_be_destination ? KEL_OPEN_SINCE_UNKNOWN : created_before);
        kel_out_stream out(ctx.disk, sink_of(destination));
        const kel_place composing(ctx.reporter, source_path, &*in);
        compose_until_unwritable(ctx, *in, out);
        out.flush();
        read_error = in->read_error();
        write_error = out.write_error();
        refusal = out.refusal();
    }
    if (write_error == 0 && !destination.close()) write_error = errno;
    // A stop that interrupted a read or a write is why it failed.
    if (const int signal = kel_stop_signal(); signal != 0 && (read_error != 0 || write_error != 0)) {
        kel_stopped stop{signal};
        return fail_stopped(ctx, run, stop);
    }
    if (read_error != 0) {
        fail(ctx, run, true,
             kel_page_failure_reason<kel_page_failure::template_unread>(source_path, std::strerror(read_error)));
        return -1;
    }
    if (refusal != kel_page_refusal::none) {
        report_refused(ctx, destination_path, refusal, run);
        return -1;
    }
    if (write_error != 0) {
        report_write_error(ctx, destination_path, write_error, run);
        return -1;
    }
    // The warning that stopped it said why.
    if (ctx.reporter.stopped() != stopped_before) {
        run.failure = kel_page_failure_reason<kel_page_failure::loop_stopped>();
        return -1;
    }
    return 0;
}

}  // namespace

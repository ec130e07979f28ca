#include "composer_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "context.h"
#include "dependencies.h"
#include "dependency_file.h"
#include "diagnostics.h"
#include "kelcommands.h"
#include "message_report.h"
#include "stop_signals.h"

namespace {

// The record listens to the context for as long as the run composes, and
// stops however the run ends.
class recording {
public:
    recording(kel_context& ctx, kel_dependency_record* record) : ctx_(ctx) { ctx.composed_files = record; }
    ~recording() { ctx_.composed_files = nullptr; }
    recording(const recording&) = delete;
    recording& operator=(const recording&) = delete;

private:
    kel_context& ctx_;
};

std::optional<kel_run_outcome> run_guarded(kel_context& ctx, const kel_compose_options& options,
                                           const kel_composition& compose) {
    try {
        return compose(ctx);
    } catch (const kel_out_of_memory_reported&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        kel_diagnose<kel_message::out_of_memory>(ctx.reporter, options.program);
        return std::nullopt;
    } catch (const kel_stopped&) {
        // Stopped outside any page: the status tells.
        return kel_run_outcome{1};
    }
}

const char* clash_text(kel_dependency_clash::kind what) {
    switch (what) {
    case kel_dependency_clash::template_file: return "the template";
    case kel_dependency_clash::include: return "the file";
    case kel_dependency_clash::page: return "the page";
    }
    return "a file";
}

// The file of the run that the dependency file is: one looked at before the
// run, or, when nothing was there then, a page that has been made there.
std::optional<kel_dependency_clash> clash_of(const kel_dependency_record& record, const kel_dependency_file& file) {
    if (record.clash() || file.replaced()) return record.clash();
    const std::optional<kel_file_identity> now = file.replaced_now();
    if (!now) return std::nullopt;
    std::optional<std::string> page = record.page_at(*now);
    if (!page) return std::nullopt;
    return kel_dependency_clash{kel_dependency_clash::page, std::move(*page)};
}

// Writes the dependency file, or leaves it as it was when the run composed
// nothing; false when it could not or must not be written, which has been
// reported.
bool write_dependencies(kel_context& ctx, const kel_compose_options& options, const kel_dependency_record& record,
                        const kel_dependency_file& file, int status) {
    if (status != 0 && !record.composed_any()) return true;
    if (record.unwritable_names() > 0) return false;
    if (const std::optional<kel_dependency_clash> clash = clash_of(record, file)) {
        kel_diagnose<kel_message::dependency_file_is_of_run>(
            ctx.reporter, options.program, file.path().c_str(), clash_text(clash->what), clash->name.c_str(),
            clash->what == kel_dependency_clash::include ? "included in" : "of");
        return false;
    }
    if (file.write(record.rules(options.tables == kel_page_tables::shared))) return true;
    if (errno == ENXIO && file.is_named_pipe()) {
        kel_diagnose<kel_message::dependency_pipe_unread>(ctx.reporter, options.program, file.path().c_str());
        return false;
    }
    kel_diagnose<kel_message::dependency_file_unwritten>(ctx.reporter, options.program, file.path().c_str(),
                                                         std::strerror(errno));
    return false;
}

int run_composition(const kel_compose_options& options, const kel_composition& compose) {
    // The held-back reports reach standard error however the run ends,
    // when the context goes.
    kel_context ctx;
    ctx.reporter.locating = options.locating();
    ctx.reporter.stopping = options.strict;
    ctx.reporter.form = options.form;
    std::optional<kel_dependency_file> file;
    if (options.deps) file.emplace(ctx.disk.system(), *options.deps);
    kel_dependency_record record(ctx.reporter, ctx.disk.system(), options.program, options.deps.value_or(""),
                                 file ? file->replaced() : std::nullopt);
    std::optional<kel_run_outcome> outcome;
    {
        const recording to(ctx, options.deps ? &record : nullptr);
        outcome = run_guarded(ctx, options, compose);
    }
    if (!outcome) return 255;
    // A stopped run ends as a signal would have ended it, its dependency
    // file as it was: the record of an unfinished run would tell make that
    // pages are up to date which are not.
    if (const int signal = kel_stop_signal()) return outcome->status_stands ? outcome->status : 128 + signal;
    int status = outcome->status;
    if (file && !write_dependencies(ctx, options, record, *file, status) && status == 0)
        status = options.failure_status;
    if (options.strict && !outcome->status_stands && status == 0 &&
        (outcome->failed_pages > 0 || ctx.reporter.written() > 0))
        status = 1;
    return status;
}

}  // namespace

int kel_run_composition(const kel_compose_options& options, const kel_composition& compose) {
    // What fails outside the composition too, such as making the context
    // under a tight limit on memory, ends the run with a message.
    try {
        return run_composition(options, compose);
    } catch (...) {
        return kel_run_stopped(options.program);
    }
}

int kel_run_stopped(const char* program) noexcept {
    // Nothing is composed any more: the message has no place.
    kel_reporter reporter;
    try {
        throw;
    } catch (const kel_out_of_memory_reported&) {
    } catch (const std::bad_alloc&) {
        kel_diagnose<kel_message::out_of_memory>(reporter, program);
    } catch (const std::exception& failure) {
        kel_diagnose<kel_message::run_stopped>(reporter, program, failure.what());
    } catch (...) {
        kel_diagnose<kel_message::run_stopped>(reporter, program, "an exception of no known kind");
    }
    std::fflush(stderr);
    return 255;
}

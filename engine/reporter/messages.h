// Every text that the engine and the composers write about a mistake: the
// notice that goes into the page, the diagnostic that goes to standard error,
// and the warnings given under --where. They are the system's own words, kept
// byte for byte, typos and all, since pages, scripts and the manual pages
// quote them. Call sites raise them by name (message_raise.h,
// message_report.h); the manual pages and the guide list each one, which
// tests/docs/messages_docs_test.cpp holds.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "named_texts.h"

// Gives each message, warning and reason for a failed page a name that is also its index into a
// constexpr table of texts. The tables must therefore list their entries in the order of their
// enums, which the static_assert after them checks at compile time. Callers do not search: the
// variable templates at the end turn a name into its entry while compiling, so a text's
// conversions can be checked against its arguments there too. The texts are still formats, and
// whoever raises one supplies the arguments in the order its conversions stand. Warnings and page
// failures carry one text each, while a message can have two, for the page and for standard error.
enum class kel_message : unsigned char {
    // The diagnostic takes one argument more than the notice, the character's decimal code: for
    // 'x' the notice gets 'x' and the diagnostic 'x' and 120. The shared argument has to come
    // first, since the notice reads from the front of the same list.
    unknown_command,
    command_handler_failed,
    // The depth limit comes first and the command's character second; includes_nested_too_deep
    // takes its name first and the limit second.
    commands_nested_too_deep,
    block_left_open,
    block_failed,
    command_failed,
    // With a null notice the page shows nothing of this failure; only standard error tells of it.
    nested_command_failed,
    // Its one %s is a whole kel_page_failure text, already formatted. The newline is added here,
    // which is why those texts end without one.
    page_failed,
    variable_not_found,
    // The one entry with a notice and no diagnostic, so code that takes the diagnostic of a
    // message must not assume that it is there.
    version,
    if_body_failed,
    // The count is written with %lu, so the argument must be an unsigned long.
    while_body_out_of_memory,
    reader_out_of_memory,
    nested_reader_out_of_memory,
    // Takes the length as a long, then the offset as an int: a length of 3 and an offset of 5 give
    // "string length of 3 is less than offset of 5" in the page.
    substring_past_end,
    // The number shown is the offset after calculation, not the one written in the template, so an
    // author may not find it there.
    substring_before_start,
    division_by_zero,
    include_path_undefined,
    include_not_found,
    // Three strings in both texts: the name as the include gave it, then two that follow the
    // colons.
    include_unopened,
    includes_nested_too_deep,
    out_of_memory,
    run_stopped,
    // Takes five strings. The last three are pieces of one phrase, between "it is" and "this run",
    // and have to read as English when joined by single spaces.
    dependency_file_is_of_run,
    dependency_file_unwritten,
    dependency_pipe_unread,
    dependency_name_unspellable,
    // Separate from kel_page_failure::page_path_too_long, which has the same limit argument but
    // reaches standard error through page_failed. The limit is a std::size_t, for %zu.
    page_path_too_long,
    listing_unread,
    composition_stopped,
    include_is_page_being_written,
    watch_events_lost,
    // Written by kel_report_once::repeated when exactly one further page met a report. It starts
    // with a space and ends with the newline because it takes the place of the newline that ended
    // the report's first line.
    met_in_one_more_page,
    // For two further pages or more: a report met by pages 1, 4 and 6 has a count of 2 and ends in
    // " (and in 2 more pages)". The count is cast to unsigned long long to match %llu. As the last
    // name it is also the one given to the static_assert below.
    met_in_more_pages,
};

// Which of the two is written first when a message has both: the page's
// notice, so that a reader of the page sees where the mistake was, or the
// diagnostic. Each message keeps the order it has always had.
enum class kel_message_order : unsigned char { notice_first, diagnostic_first };

// The texts are plain C strings, not string views, so that null can mark a missing one and the
// others can serve directly as printf formats. Test for null before formatting.
struct kel_message_texts {
    kel_message name;
    const char* notice;      // into the page; null when there is none
    const char* diagnostic;  // to standard error; null when there is none
    // Has a default so that entries may leave it out: unknown_command is written diagnostic first,
    // block_left_open asks for notice_first. It has no effect on an entry with only one text.
    kel_message_order order = kel_message_order::diagnostic_first;
};

// Where a notice and its diagnostic both take arguments, the notice takes the
// first of the diagnostic's (message_formats.h).
inline constexpr std::array kel_messages = {
    kel_message_texts{kel_message::unknown_command, "\nKelmora unknown command %c\n",
                      "[tape] kel_command_processor: unknown command %c (dec: %d)\n"},
    kel_message_texts{kel_message::command_handler_failed, "\nKelmora command handler for %c returned an error code.\n",
                      "[tape] kel_inline_command_processor: command handler for %c returned an error code.\n"},
    kel_message_texts{kel_message::commands_nested_too_deep,
                      "\nKelmora nesting error: commands nested more than %d deep, command %c not run.\n",
                      "[tape] kel_command_processor: commands nested more than %d deep, command %c not run.\n"},
    kel_message_texts{
        kel_message::block_left_open,
        "\nKelmora syntax error: EOF reached before closing command tag --- stopped with this kel file\n",
        "[tape] kel_inline_command_processor: syntax error: EOF reached before @> --- stopped with this kel file\n",
        kel_message_order::notice_first},
    kel_message_texts{kel_message::block_failed, "\nkel_inline_command_processor returned an error status.\n",
                      "[tape] kel_inline_command_processor returned an error status.\n",
                      kel_message_order::notice_first},
    kel_message_texts{kel_message::command_failed, "\nKelmora command processor error.\n",
                      "[tape] kel_inline_command_processor: kel_command_processor returned a non-success status.\n",
                      kel_message_order::notice_first},
    kel_message_texts{kel_message::nested_command_failed, nullptr,
                      "[kelcommands] kel_commands_check_for_command: command, passed as argument, didn't return "
                      "success. Going on.\n"},
    kel_message_texts{kel_message::page_failed, nullptr, "[tape] kel_compose_page: %s\n"},
    kel_message_texts{kel_message::variable_not_found, nullptr, "[kelvar] kel_mv: variable %s not found!\n"},
    // Not a mistake: what "?b" writes for any word but one starting with 'c'.
    kel_message_texts{kel_message::version, "\nkel Kelmora ZOPRAL %d.%d.%d\n", nullptr},
    kel_message_texts{kel_message::if_body_failed, nullptr,
                      "kelcommands: kel_handle_if: kel_compose_stream returned an error status!\n"},
    kel_message_texts{kel_message::while_body_out_of_memory, nullptr,
                      "segmentation fault caught (?) in kel_handle_while, expect killing of the process soon. there "
                      "was also a memory leak of around %lu bytes.\n"},
    kel_message_texts{kel_message::reader_out_of_memory, nullptr,
                      "[kelcommands] kel_commands_get_value: CRITICAL OUT-OF-MEMORY, FUCK!\n"},
    kel_message_texts{kel_message::nested_reader_out_of_memory, nullptr,
                      "[kelcommands] kel_commands_check_for_command: CRITICAL OUT-OF-MEMORY.\n"},
    kel_message_texts{kel_message::substring_past_end,
                      "\nKelmora substring: string length of %ld is less than offset of %d.\n",
                      "[kelcommands] kel_handle_substring: string lenght (%ld) is less than offset (%d). fuck you.\n"},
    kel_message_texts{kel_message::substring_before_start,
                      "\nKelmora substring: supplied negative offset after calculation (%d) is negative.\n",
                      "[kelcommands] kel_handle_substring: supplied negative offset after calculation (%d) is "
                      "negative. failing...\n"},
    kel_message_texts{kel_message::division_by_zero, nullptr,
                      "division with zero is illegal, prevented, but raised an error. setting to highest value "
                      "possible.\n"},
    kel_message_texts{kel_message::include_path_undefined,
                      "\nKelmora include error. File \"%s\" not found. Path is undefined.\n",
                      "[kelcommands] kel_handle_include: File \"%s\" not found. Path is undefined.\n",
                      kel_message_order::notice_first},
    kel_message_texts{kel_message::include_not_found, "\nKelmora include error. File \"%s\" not found.\n",
                      "[kelcommands] kel_handle_include: File \"%s\" not found.\n", kel_message_order::notice_first},
    kel_message_texts{kel_message::include_unopened,
                      "\nKelmora include error. File \"%s\" could not be opened: %s: %s.\n",
                      "[kelcommands] kel_handle_include: File \"%s\" could not be opened: %s: %s.\n",
                      kel_message_order::notice_first},
    kel_message_texts{kel_message::includes_nested_too_deep,
                      "\nKelmora include error. \"%s\" not included: includes nested more than %d deep.\n",
                      "[kelcommands] kel_handle_include: \"%s\" not included: includes nested more than %d deep.\n",
                      kel_message_order::notice_first},
    kel_message_texts{kel_message::out_of_memory, nullptr, "%s: out of memory\n"},
    kel_message_texts{kel_message::run_stopped, nullptr, "%s: could not go on: %s\n"},
    kel_message_texts{kel_message::dependency_file_is_of_run, nullptr,
                      "%s: not writing the dependency file %s: it is %s %s %s this run\n"},
    kel_message_texts{kel_message::dependency_file_unwritten, nullptr,
                      "%s: could not write the dependency file %s: %s\n"},
    kel_message_texts{kel_message::dependency_pipe_unread, nullptr,
                      "%s: could not write the dependency file %s: it is a named pipe that no process reads\n"},
    kel_message_texts{kel_message::dependency_name_unspellable, nullptr,
                      "%s: the dependency file %s cannot name \"%s\": make and ninja would not both read it as one "
                      "name\n"},
    kel_message_texts{kel_message::page_path_too_long, nullptr,
                      "[compose-all-in-dir] page path longer than %zu characters, not composed\n"},
    kel_message_texts{kel_message::listing_unread, nullptr, "[compose-all-in-dir] could not list %s: %s\n"},
    kel_message_texts{kel_message::composition_stopped, nullptr,
                      "[tape] kel_compose_stream: stopped by %s; the page is left unfinished\n"},
    kel_message_texts{kel_message::include_is_page_being_written,
                      "\nKelmora include error. File \"%s\" not included: %s is the page being written.\n",
                      "[kelcommands] kel_handle_include: File \"%s\" not included: %s is the page being written.\n",
                      kel_message_order::notice_first},
    kel_message_texts{kel_message::watch_events_lost, nullptr,
                      "[compose-all-in-dir] changes came faster than the watch could read them; every file the pages "
                      "use is checked again\n"},
    // Ends a report's line where it is written again at the end of a
    // composition, for the pages that met it after the first.
    kel_message_texts{kel_message::met_in_one_more_page, nullptr, " (and in 1 more page)\n"},
    kel_message_texts{kel_message::met_in_more_pages, nullptr, " (and in %llu more pages)\n"},
};

// The warnings of --where, each one line: "warning: " and the place come
// before it (diagnostics.h).
enum class kel_warning : unsigned char {
    variable_not_set,
    value_cut_at_at_sign,
    comment_looks_like_css,
    stray_closing_tag,
    // The count includes the byte 0xFF itself: in an input of 100 bytes with that byte at offset
    // 40, it is 60.
    byte_255_ends_input,
    loop_goes_on,
    // Same arguments as loop_goes_on, the variable and the passes run, but here the loop ends.
    // kel_page_failure has a loop_stopped of its own, for the page's outcome; the scoped enums
    // keep the two apart.
    loop_stopped,
    flag_made_by_nested_command,
    // A length in bytes can end inside a character: "é" is two bytes in UTF-8, and keeping only
    // the first leaves a byte that is no character. The three numbers are std::size_t.
    substring_splits_character,
    // The second %s stands without quotes, unlike the other two, so whatever quoting the names
    // tried need must be in the argument already.
    include_names_tried,
    include_hides_search_path,
    include_opens_page_template,
    include_opens_itself,
    argument_after_closing_tag,
    value_runs_into_opening_tag,
    join_drops_byte,
    flag_neither_1_nor_0,
    // The arguments are the variable, its value, the command's letter and the number it is read
    // as. That number is passed as text, not as an integer.
    not_a_whole_number,
    number_read_as_name,
    // Takes six arguments: the character after "?r", the left operand, the operator, the right
    // operand, the receiving variable and the result. Operands and result are strings. For
    // example, 4294967296 times itself is 2 to the 64th, whose low 64 bits are 0.
    math_wraps,
    // The mark's bytes come before the "#", so that "#" is no longer the first byte of its line.
    byte_order_mark_before_comment,
    // The second string is an example of the joined path: destination "out" and page "a.html" give
    // "outa.html", a file beside the directory rather than in it.
    destination_without_slash,
    nested_command_writes_nothing,
    substring_number_not_a_number,
    explode_of_unset_variable,
    // The placeholder text itself serves as the set of delimiters, so a value "A_B" would be split
    // at its underscore. As the last name it is the one the static_assert checks the warnings
    // against.
    explode_with_unset_delimiters,
};

using kel_warning_text = kel_named_text<kel_warning>;

// Entries stand in the order of kel_warning, as variable_not_set is 0 and value_cut_at_at_sign is
// 1. Each text ends with its newline but lacks the prefix. Changing a conversion here changes what
// the raising code must pass.
inline constexpr std::array kel_warnings = {
    kel_warning_text{kel_warning::variable_not_set, "\"%s\" is not set: the page receives KEL_UNDEFINED\n"},
    kel_warning_text{kel_warning::value_cut_at_at_sign,
                     "the value of \"%s\" ends at this \"@\", which does not close the block: the text after it is "
                     "dropped up to the next \"?\" or \"@>\"\n"},
    kel_warning_text{kel_warning::comment_looks_like_css,
                     "this line is dropped as a comment: it starts with \"#\" but looks like CSS or markup\n"},
    kel_warning_text{kel_warning::stray_closing_tag, "this \"@>\" closes no block: it is left in the page as text\n"},
    kel_warning_text{kel_warning::byte_255_ends_input,
                     "a byte 0xFF ends the input here as its end does; %llu of its bytes, from this one on, are not "
                     "composed\n"},
    kel_warning_text{kel_warning::loop_goes_on,
                     "the loop on \"%s\" has run %llu passes and goes on; its variable may never reach 0\n"},
    kel_warning_text{kel_warning::loop_stopped,
                     "the loop on \"%s\" has run %llu passes and is stopped; its variable may never reach 0\n"},
    kel_warning_text{kel_warning::flag_made_by_nested_command,
                     "this \"?f\" tests \"%s\", a name made by a nested command, not a flag that a \"?s\" sets\n"},
    kel_warning_text{kel_warning::substring_splits_character,
                     "this \"?u\" cuts a UTF-8 character in two: it keeps bytes %zu to %zu of %zu, so the page "
                     "receives part of a character\n"},
    kel_warning_text{kel_warning::include_names_tried,
                     "\"%s\" was looked for as %s, from the working directory \"%s\"\n"},
    kel_warning_text{kel_warning::include_hides_search_path,
                     "\"%s\" opens \"%s\" from the working directory; \"%s\" on kel_include_path is not used\n"},
    kel_warning_text{kel_warning::include_opens_page_template,
                     "\"%s\" opens \"%s\", the template of this page, which is then composed inside itself\n"},
    kel_warning_text{kel_warning::include_opens_itself,
                     "\"%s\" opens \"%s\", which is being included already: it is composed inside itself\n"},
    kel_warning_text{kel_warning::argument_after_closing_tag,
                     "this argument begins with the \">\" of the block's closing \"@>\": the command reads it from "
                     "the text after the block\n"},
    kel_warning_text{kel_warning::value_runs_into_opening_tag,
                     "the value of \"%s\" runs into this \"<@\": a block does not open inside a block, so the block "
                     "before it may lack its \"@>\"\n"},
    kel_warning_text{kel_warning::join_drops_byte,
                     "this \"?j\" drops \"%s\", the byte after its letter, and reads its names after it: write a "
                     "space after \"?j\"\n"},
    kel_warning_text{kel_warning::flag_neither_1_nor_0,
                     "this \"?f\" tests \"%s\", which holds \"%s\", not 1: its body is skipped\n"},
    kel_warning_text{kel_warning::not_a_whole_number,
                     "\"%s\" holds \"%s\", not a number that this \"?%c\" reads whole: it reads it as %s\n"},
    kel_warning_text{kel_warning::number_read_as_name,
                     "this \"?r\" reads \"%s\" as the name of a variable, which is not set, so it counts as 0: "
                     "give a number through a variable that holds it\n"},
    kel_warning_text{kel_warning::math_wraps,
                     "this \"?r%c\" wraps: %s %c %s does not fit in 64 bits, so \"%s\" receives %s\n"},
    kel_warning_text{kel_warning::byte_order_mark_before_comment,
                     "the file starts with a byte-order mark, so this \"#\" does not start a comment line: the mark "
                     "and the line go into the page\n"},
    kel_warning_text{kel_warning::destination_without_slash,
                     "the destination \"%s\" does not end with \"/\": each page's name is added to it as it is, as "
                     "in \"%s\"\n"},
    kel_warning_text{kel_warning::nested_command_writes_nothing,
                     "this nested \"?%c\" writes nothing into the argument it stands in, which ends with it: a \"?\" "
                     "meant as text is written through a string command\n"},
    kel_warning_text{kel_warning::substring_number_not_a_number,
                     "this \"?u\" takes \"%s\" for %s: an offset or a length is a number, written out or made by a "
                     "nested command\n"},
    kel_warning_text{kel_warning::explode_of_unset_variable,
                     "this \"?e\" splits \"%s\", which is not set: its first element receives KEL_UNDEFINED\n"},
    kel_warning_text{kel_warning::explode_with_unset_delimiters,
                     "this \"?e\" takes its delimiters from \"%s\", which is not set: it splits at the letters of "
                     "KEL_UNDEFINED\n"},
};

// Why a page failed: the text of its "[tape] kel_compose_page: " diagnostic
// (kel_message::page_failed), and what compose-dir puts after its
// "FAILURE!!!" under --where.
enum class kel_page_failure : unsigned char {
    // Names the page first and the source second; both can be different paths to one file.
    page_is_source,
    page_is_run_template,
    page_unwritten,
    page_not_created,
    template_unopened,
    template_unread,
    page_path_too_long,
    loop_stopped,
    stopped_by_signal,
    page_is_included,
    // Unlike page_is_included, the include was met by another page, so this page's own template
    // need not mention the file. Last name, used by the static_assert.
    page_is_included_by_run,
};

using kel_page_failure_text = kel_named_text<kel_page_failure>;

// These texts have no newline, since they are put into another line: "a loop was stopped" becomes
// "[tape] kel_compose_page: a loop was stopped" with the newline from page_failed. Adding one here
// would split that line.
inline constexpr std::array kel_page_failures = {
    kel_page_failure_text{kel_page_failure::page_is_source, "%s is the source file %s itself; not overwriting it"},
    kel_page_failure_text{kel_page_failure::page_is_run_template,
                          "%s is the template %s of this run; not overwriting it"},
    kel_page_failure_text{kel_page_failure::page_unwritten, "could not write %s: %s"},
    kel_page_failure_text{kel_page_failure::page_not_created, "could not create %s: %s"},
    kel_page_failure_text{kel_page_failure::template_unopened, "could not open %s: %s"},
    kel_page_failure_text{kel_page_failure::template_unread, "could not read %s: %s"},
    kel_page_failure_text{kel_page_failure::page_path_too_long, "page path longer than %zu characters"},
    kel_page_failure_text{kel_page_failure::loop_stopped, "a loop was stopped"},
    kel_page_failure_text{kel_page_failure::stopped_by_signal, "stopped by %s"},
    kel_page_failure_text{kel_page_failure::page_is_included, "%s is a file included by this page; not overwriting it"},
    kel_page_failure_text{kel_page_failure::page_is_included_by_run,
                          "%s is a file included by another page of this run; not overwriting it"},
};

// The lookups below use a name's value as an index without comparing names, so two swapped entries
// would otherwise compile and give the wrong text. Each table is checked against the last name of
// its enum: when a name is added at the end, put it here as well.
static_assert(kel_table_in_order(kel_messages, kel_message::met_in_more_pages) &&
                  kel_table_in_order(kel_warnings, kel_warning::explode_with_unset_delimiters) &&
                  kel_table_in_order(kel_page_failures, kel_page_failure::page_is_included_by_run),
              "an entry of the message tables is out of its name's place");

// A reference into the table, so nothing is copied, and constexpr, so a caller can take a text as
// a constant: more_pages_text in report_once.cpp does so to check its format with a static_assert.
// The cast is needed because a scoped enum does not convert to an index by itself.
template <kel_message M>
inline constexpr const kel_message_texts& kel_texts_of = kel_messages[static_cast<std::size_t>(M)];

// A view whose length is worked out while compiling. A name without an entry would read past the
// array, which a constant expression may not do, so the build fails instead of the run.
template <kel_warning W>
inline constexpr std::string_view kel_warning_of = kel_warnings[static_cast<std::size_t>(W)].text;

// Kept as a C string, terminator included, so that it can be handed on as a printf format. The
// formatted result, not this text, is what page_failed takes.
template <kel_page_failure F>
inline constexpr const char* kel_page_failure_of = kel_page_failures[static_cast<std::size_t>(F)].text;

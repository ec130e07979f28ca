// Fills the footer's reading note once the page has loaded.
document.addEventListener("DOMContentLoaded", function () {
    var main = document.querySelector("main");
    var note = document.getElementById("reading-note");
    if (main === null || note === null) {
        return;
    }
    var count = countWords(main.textContent);
    note.textContent = count + " words, about " + readingMinutes(count) + " min to read";
    note.setAttribute("data-words", String(count));
});

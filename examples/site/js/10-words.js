/*
 * Counting the words of a text: runs of letters and digits, apostrophes
 * and hyphens inside a word included.
 */
function countWords(text) {
    // A regular expression literal after "(" survives minification intact.
    var words = text.match(/[A-Za-z0-9]+(?:['-][A-Za-z0-9]+)*/g);
    return words === null ? 0 : words.length;
}

function readingMinutes(wordCount) {
    var perMinute = 200;   // a relaxed reading pace
    return Math.max(1, Math.round(wordCount / perMinute));
}

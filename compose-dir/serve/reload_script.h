// The script that a served HTML page gets in its response (never in the
// file): it listens on the preview's event stream and reloads the tab when
// its own page, or any file that is not a page, was written again, keeping
// the scroll position. The stream is window.kelmoraEvents, for a test or a
// curious author to see it open.
#pragma once

#include <string_view>

constexpr std::string_view kel_events_path = "/__kelmora/events";

// The script, in two parts around the number of the last announcement made
// before the page was read: its stream starts after that one, so that a
// change announced while the page loads, before its stream is open, still
// reloads it.
constexpr std::string_view kel_reload_script_head =
    "<script>(()=>{"
    "const k='kelmora-scroll:'+location.pathname;"
    "const y=sessionStorage.getItem(k);"
    "if(y!==null){sessionStorage.removeItem(k);addEventListener('load',()=>scrollTo(0,+y));}"
    "let p=decodeURIComponent(location.pathname);if(p.endsWith('/'))p+='index.html';"
    "const s=window.kelmoraEvents=new EventSource('/__kelmora/events?after=";
constexpr std::string_view kel_reload_script_tail =
    "');"
    "s.addEventListener('change',e=>{"
    "const f=JSON.parse(e.data);"
    "if(f.some(n=>n==='*'||n===p||!n.endsWith('.html'))){"
    "sessionStorage.setItem(k,String(scrollY));s.close();location.reload();}"
    "});})();</script>\n";

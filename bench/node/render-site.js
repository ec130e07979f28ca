// Renders every page of the benchmark site with mustache or handlebars:
// node render-site.js mustache|handlebars SITE_DIR OUT_DIR
'use strict';
const fs = require('fs');
const path = require('path');

const [engine, site, out] = process.argv.slice(2);
const pagesDir = path.join(site, 'pages');
const partials = {
  header: fs.readFileSync(path.join(site, 'partials', 'header.mustache'), 'utf8'),
  footer: fs.readFileSync(path.join(site, 'partials', 'footer.mustache'), 'utf8'),
};

function renderer() {
  if (engine === 'mustache') {
    const Mustache = require('mustache');
    return (template, data) => Mustache.render(template, data, partials);
  }
  const Handlebars = require('handlebars');
  for (const [name, text] of Object.entries(partials)) Handlebars.registerPartial(name, text);
  return (template, data) => Handlebars.compile(template)(data);
}

const render = renderer();
fs.mkdirSync(out, { recursive: true });
for (const file of fs.readdirSync(pagesDir)) {
  if (!file.endsWith('.mustache')) continue;
  const stem = file.slice(0, -'.mustache'.length);
  const template = fs.readFileSync(path.join(pagesDir, file), 'utf8');
  const data = JSON.parse(fs.readFileSync(path.join(pagesDir, stem + '.json'), 'utf8'));
  fs.writeFileSync(path.join(out, stem + '.html'), render(template, data));
}

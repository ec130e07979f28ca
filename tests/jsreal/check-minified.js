// Minifies real JavaScript libraries with minify-js, loads the original and
// the minified copy of each, and checks that a set of deterministic calls
// gives the same results from both.
//
// usage: node check-minified.js path/to/minify-js
// Exits 0 when every call agrees, 1 on any difference or failure, and 77
// (skipped) when the libraries have not been installed.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const SKIPPED = 77;
const modulesDir = path.join(__dirname, 'node_modules');

// Each library's main non-minified file and the calls compared on it.
const libraries = [
  {
    name: 'lodash',
    file: 'lodash/lodash.js',
    calls: {
      chunk: (_) => _.chunk([1, 2, 3, 4, 5], 2),
      camelCase: (_) => ['Foo Bar', '--foo-bar--', '__FOO_BAR__', 'fooBarBaz9x'].map(_.camelCase),
      kebabCase: (_) => ['Foo Bar', 'fooBar', '__FOO_BAR__', 'XMLHttpRequest'].map(_.kebabCase),
      startCase: (_) => _.startCase('--foo-bar--baz'),
      words: (_) => _.words("fred, barney, & pebbles, it's déjà vu 42nd"),
      deburr: (_) => _.deburr('déjà vu Ærøskøbing'),
      escape: (_) => _.escape('<a href="x">Fred & \'Barney\'</a>'),
      unescape: (_) => _.unescape('&lt;p&gt;fred &amp; &#39;barney&#39; &quot;x&quot;&lt;/p&gt;'),
      escapeRegExp: (_) => _.escapeRegExp('[lodash](https://lodash.com/) *.+?^${}()|'),
      template: (_) => _.template('<% _.forEach(users, function(u) { %><li><%- u %></li><% }); %> ${ n }!')({ users: ['<a>', 'b'], n: 3 }),
      templateInterpolate: (_) => _.template('hello {{ user }}!', { interpolate: /{{([\s\S]+?)}}/g })({ user: 'mustache' }),
      truncate: (_) => [_.truncate('hi-diddly-ho there, neighborino', { length: 24, separator: /,? +/ }), _.truncate('abcdefghij', { length: 6 })],
      pad: (_) => [_.pad('abc', 8, '_-'), _.padStart('5', 3, '0'), _.padEnd('x', 4)],
      trim: (_) => [_.trim('  abc  '), _.trim('-_-abc-_-', '_-'), _.trimStart('\t\n x'), _.trimEnd('x \u00a0')],
      size: (_) => [_.size('\ud83d\ude00a\u0301b'), _.size({ a: 1, b: 2 }), _.toArray('a\ud83d\ude00b')],
      split: (_) => _.split('a-b-c', '-', 2),
      parseInt: (_) => ['08', '0x1f', ' 42 '].map((s) => _.parseInt(s)),
      toPath: (_) => [_.toPath('a[0].b.c'), _.toPath('a["b.c"][\'d\'].e')],
      get: (_) => [_.get({ a: [{ b: { c: 3 } }] }, 'a[0].b.c'), _.get({}, 'x.y', 'dflt')],
      set: (_) => _.set({}, 'a[0].b["c d"]', 4),
      merge: (_) => _.merge({ a: [{ b: 2 }, { d: 4 }] }, { a: [{ c: 3 }, { e: 5 }] }),
      cloneDeep: (_) => _.cloneDeep({ a: [1, { b: new Date(0).toISOString() }], r: /x/g.source }),
      isEqual: (_) => [_.isEqual({ a: [1, 2, { b: 3 }] }, { a: [1, 2, { b: 3 }] }), _.isEqual([1, 2], [2, 1])],
      groupBy: (_) => _.groupBy([6.1, 4.2, 6.3, 'one', 'two', 'three'], (x) => (typeof x === 'number' ? Math.floor(x) : x.length)),
      orderBy: (_) => _.orderBy([{ u: 'fred', a: 48 }, { u: 'barney', a: 34 }, { u: 'fred', a: 40 }], ['u', 'a'], ['asc', 'desc']),
      sortBy: (_) => _.sortBy(['b', 'C', 'a', 'B'], [(s) => s.toLowerCase()]),
      setOps: (_) => [_.uniq([2, 1, 2, 3, 1]), _.difference([2, 1, 5], [2, 3]), _.intersection([2, 1], [2, 3]), _.union([2], [1, 2]), _.xor([2, 1], [2, 3])],
      zip: (_) => [_.zip(['a', 'b'], [1, 2], [true, false]), _.unzip([['a', 1], ['b', 2]])],
      flatten: (_) => [_.flattenDeep([1, [2, [3, [4]], 5]]), _.flattenDepth([1, [2, [3, [4]], 5]], 2)],
      range: (_) => [_.range(4), _.range(-4), _.range(1, 10, 3), _.rangeRight(0, 1, 0.25)],
      math: (_) => [_.sum([4, 2, 8, 6]), _.mean([4, 2, 8, 6]), _.round(4.006, 2), _.floor(-4.006, 1), _.clamp(10, -5, 5), _.inRange(3, 2, 4)],
      chain: (_) => _.chain([1, 2, 3, 4, 5, 6]).filter((n) => n % 2 === 0).map((n) => n * n).reverse().value(),
      fp: (_) => [_.flow([(a, b) => a + b, (n) => n * n])(2, 3), _.curry((a, b, c) => [a, b, c])(1)(2)(3), _.partial((a, b) => a - b, 10)(3)],
      memoize: (_) => { const f = _.memoize((n) => n * 2); return [f(2), f(2), f.cache.has(2)]; },
      types: (_) => [_.isPlainObject({}), _.isPlainObject([]), _.isArrayLike('abc'), _.isNative(Array.prototype.push), _.isRegExp(/x/), _.isTypedArray(new Uint8Array(2))],
      strings: (_) => [_.repeat('*', 3), _.capitalize('FRED'), _.upperFirst('fred'), _.snakeCase('Foo Bar'), _.replace('Hi Fred', 'Fred', 'Barney'), _.template('<%= a %>')({ a: '<b>' })],
    },
  },
  {
    name: 'underscore',
    file: 'underscore/underscore-umd.js',
    calls: {
      template: (_) => _.template('<% _.each(people, function(name) { %><li><%- name %></li><% }); %><%= n %>')({ people: ['moe', '<curly>'], n: 2 }),
      templateSettings: (_) => _.template('Hello {{ name }}!', { interpolate: /\{\{(.+?)\}\}/g })({ name: 'Mustache' }),
      escape: (_) => [_.escape('Curly, Larry & <Moe> "\'`'), _.unescape('&lt;a&gt; &amp; &#x27; &quot;')],
      collections: (_) => [_.map([1, 2, 3], (n) => n * 3), _.reduce([1, 2, 3], (m, n) => m + n, 0), _.filter([1, 2, 3, 4], (n) => n % 2 === 0)],
      groupBy: (_) => [_.groupBy(['one', 'two', 'three'], 'length'), _.countBy([1, 2, 3, 4, 5], (n) => (n % 2 === 0 ? 'even' : 'odd')), _.indexBy([{ k: 'a', v: 1 }, { k: 'b', v: 2 }], 'k')],
      sortBy: (_) => [_.sortBy([1, 2, 3, 4, 5, 6], (n) => Math.sin(n)), _.sortBy([{ n: 'moe', a: 40 }, { n: 'larry', a: 50 }], 'n')],
      where: (_) => { const l = [{ a: 1, b: 2 }, { a: 1, b: 3 }, { a: 2, b: 2 }]; return [_.where(l, { a: 1 }), _.findWhere(l, { b: 2 }), _.pluck(l, 'b')]; },
      arrays: (_) => [_.uniq([1, 2, 1, 4, 1, 3]), _.union([1, 2], [2, 3]), _.intersection([1, 2, 3], [2, 3, 4]), _.difference([1, 2, 3, 4], [2, 4]), _.without([1, 2, 1, 0], 0, 1)],
      shape: (_) => [_.chunk([1, 2, 3, 4, 5], 2), _.zip(['a', 'b'], [1, 2]), _.object(['a', 'b'], [1, 2]), _.flatten([1, [2], [3, [[4]]]]), _.flatten([1, [2], [3, [[4]]]], true), _.range(0, 30, 5), _.partition([0, 1, 2, 3], (n) => n % 2)],
      objects: (_) => [_.pick({ a: 1, b: 2, c: 3 }, 'a', 'c'), _.omit({ a: 1, b: 2, c: 3 }, 'b'), _.invert({ a: 'x', b: 'y' }), _.defaults({ a: 1 }, { a: 2, b: 3 }), _.pairs({ a: 1, b: 2 }), _.keys({ z: 1, y: 2 })],
      isEqual: (_) => [_.isEqual({ a: [1, { b: 2 }] }, { a: [1, { b: 2 }] }), _.isEqual([1], ['1']), _.isMatch({ a: 1, b: 2 }, { b: 2 })],
      types: (_) => [_.isString('x'), _.isRegExp(/x/), _.isNaN(NaN), _.isElement({}), _.isEmpty({}), _.isArguments((function () { return arguments; })())],
      functions: (_) => [_.compose((x) => x + 1, (x) => x * 2)(5), _.partial((a, b) => a / b, _, 4)(20), _.memoize((n) => n * n)(12), _.once(() => 7)()],
      chain: (_) => _.chain([{ n: 'moe', a: 21 }, { n: 'larry', a: 23 }, { n: 'curly', a: 60 }]).sortBy('a').map((s) => s.n + ' is ' + s.a).first().value(),
      result: (_) => [_.result({ x: 1, f: function () { return this.x + 1; } }, 'f'), _.result({}, ['a', 'b'], 'dflt'), _.get({ a: { b: [5] } }, ['a', 'b', 0])],
      misc: (_) => [_.times(3, (n) => n * n), _.max([4, 2, 8]), _.min([{ v: 3 }, { v: 1 }], 'v'), _.sample([7]), _.size('abc'), _.toArray({ a: 1, b: 2 })],
    },
  },
  {
    name: 'immutable',
    file: 'immutable/dist/immutable.js',
    calls: {
      list: (I) => { const l = I.List([1, 2, 3]); return [l.push(4).toJS(), l.insert(1, 9).toJS(), l.delete(0).toJS(), l.setSize(5).toJS(), l.reverse().toJS(), l.size]; },
      bigList: (I) => { let l = I.List(); for (let i = 0; i < 2000; i++) l = l.push(i * 3); return [l.get(1234), l.slice(1020, 1030).toJS(), l.filter((n) => n % 997 === 0).toJS(), l.reduce((a, n) => a + n, 0)]; },
      map: (I) => { const m = I.Map({ a: 1, b: 2 }); return [m.set('c', 3).toJS(), m.update('a', (v) => v + 10).toJS(), m.delete('b').toJS(), m.mapKeys((k) => k.toUpperCase()).toJS(), m.has('a'), [...m.keys()]]; },
      bigMap: (I) => { let m = I.Map(); for (let i = 0; i < 500; i++) m = m.set('k' + i, i); return [m.size, m.get('k321'), m.filter((v) => v % 50 === 0).keySeq().sort().toJS()]; },
      nested: (I) => { const n = I.fromJS({ a: { b: [1, { c: 2 }] } }); return [n.getIn(['a', 'b', 1, 'c']), n.setIn(['a', 'b', 0], 9).toJS(), n.updateIn(['a', 'x'], (v) => (v || 0) + 1).toJS(), n.mergeDeep({ a: { d: 4 } }).toJS()]; },
      equality: (I) => [I.is(I.Map({ a: 1 }), I.Map({ a: 1 })), I.is(I.List([1]), I.List([2])), I.hash('kelmora'), I.hash(12345), I.Map({ a: 1 }).equals(I.Map({ a: 1 }))],
      set: (I) => { const s = I.Set([3, 1, 2, 3]); return [s.add(5).sort().toJS(), s.union([7, 1]).sort().toJS(), s.intersect([1, 2, 9]).sort().toJS(), s.subtract([1]).sort().toJS(), I.OrderedSet(['b', 'a', 'b']).toJS()]; },
      ordered: (I) => I.OrderedMap([['z', 1], ['a', 2]]).set('m', 3).map((v) => v * 2).toJS(),
      seq: (I) => [I.Seq([1, 2, 3, 4, 5, 6]).filter((x) => x % 2).map((x) => x * x).toJS(), I.Range(1, 20, 4).toJS(), I.Repeat('x', 3).join(''), I.Seq({ a: 1, b: 2 }).flip().toJS()],
      grouping: (I) => [I.List(['one', 'two', 'three', 'four']).groupBy((s) => s.length).map((g) => g.toJS()).toJS(), I.List([3, 1, 2]).sortBy((x) => -x).toJS(), I.List([[1, 2], [3]]).flatten().toJS(), I.List([1, 2, 3]).zip(I.List(['a', 'b'])).toJS()],
      record: (I) => { const P = I.Record({ x: 0, y: 0 }, 'Point'); const p = new P({ x: 3 }); return [p.toJS(), p.set('y', 4).toJS(), p.get('y'), String(p)]; },
      strings: (I) => [String(I.List([1, 'a'])), String(I.Map({ k: 'v' })), I.List([1, 2]).join('-'), I.Stack([1, 2]).push(0).toJS()],
    },
  },
  {
    name: 'decimal.js',
    file: 'decimal.js/decimal.js',
    calls: {
      arithmetic: (D) => [new D('0.1').plus('0.2').toString(), new D(1).div(3).toString(), new D('123.456').times('-7.89').toString(), new D(10).minus('1e-30').toString(), new D(7).mod(-3).toString()],
      roots: (D) => [D.sqrt(2).toFixed(18), D.cbrt(27).toString(), new D(2).pow(0.5).toSignificantDigits(15).toString(), new D(-8).cbrt().toString()],
      logs: (D) => [D.ln(10).toString(), D.log10(12345).toString(), D.exp(1).toString(), new D(1024).log(2).toString()],
      trig: (D) => [D.sin(1).toString(), D.cos(1).toString(), D.atan(1).times(4).toString(), D.asin('0.5').toString(), D.tanh(2).toString()],
      formatting: (D) => { const x = new D('123456.78901'); return [x.toExponential(3), x.toFixed(2), x.toPrecision(4), x.toFraction(1000).map(String), x.toHexadecimal(), x.toBinary(5), x.toOctal()]; },
      rounding: (D) => [D.ROUND_HALF_EVEN, new D('2.5').toDecimalPlaces(0, D.ROUND_HALF_EVEN).toString(), new D('-2.5').round().toString(), new D('1.005').toDP(2).toString(), new D('9.99e999').plus(1).toString()],
      clone: (D) => { const P = D.clone({ precision: 50, rounding: 1 }); return [P.div(1, 7).toString(), P.precision, new P('1e-500').toString(), P.sqrt('0.0001').toString()]; },
      parsing: (D) => [new D('0x1f.8').toString(), new D('0b101.1').toString(), new D('0o17').toString(), new D('-0').isNeg(), new D('Infinity').toString(), new D('NaN').isNaN(), new D('  1e+3 '.trim()).toString()],
      comparison: (D) => [new D(1).cmp(2), new D('1.00').eq(1), D.max(1, '3', -2).toString(), D.min(1, '3', -2).toString(), D.sum(1, 2, '3.5').toString(), new D('1e1000').isFinite()],
      random: (D) => { const R = D.clone({ crypto: false }); return typeof R.random; },
    },
  },
];

function minify(minifyJs, source, destination) {
  const run = childProcess.spawnSync(minifyJs, [source, destination], { encoding: 'utf8' });
  if (run.error) throw run.error;
  if (run.status !== 0 || run.stderr !== '') {
    throw new Error(`minify-js ${source} exited ${run.status}: ${run.stderr}`);
  }
}

// The result of one call as text, or null when the call throws.
function outcome(call, lib) {
  try {
    return JSON.stringify(call(lib));
  } catch (e) {
    return null;
  }
}

function checkLibrary(minifyJs, workDir, library) {
  const original = path.join(modulesDir, library.file);
  const minified = path.join(workDir, library.name, path.basename(library.file));
  minify(minifyJs, original, minified);
  const sizes = `${fs.statSync(original).size} -> ${fs.statSync(minified).size} bytes`;
  const fromOriginal = require(original);
  const fromMinified = require(minified);
  let differences = 0;
  const names = Object.keys(library.calls);
  for (const name of names) {
    const expected = outcome(library.calls[name], fromOriginal);
    const actual = outcome(library.calls[name], fromMinified);
    // A call that fails on the original compares nothing, so it counts against the check.
    if (expected === null || expected !== actual) {
      differences += 1;
      console.log(`  ${library.name}.${name} differs:\n    original: ${expected}\n    minified: ${actual}`);
    }
  }
  console.log(`${library.name} ${require(path.join(modulesDir, library.name, 'package.json')).version}` +
              ` (${library.file}, ${sizes}): ${names.length - differences} of ${names.length} calls agree`);
  return { calls: names.length, differences };
}

function main() {
  const minifyJs = process.argv[2];
  if (!minifyJs) {
    console.error('usage: node check-minified.js path/to/minify-js');
    return 1;
  }
  if (!fs.existsSync(modulesDir)) {
    console.log(`${modulesDir} is missing (run npm ci in ${__dirname}); skipping`);
    return SKIPPED;
  }
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelmora-jsreal-'));
  let calls = 0;
  let differences = 0;
  let broken = 0;
  try {
    for (const library of libraries) {
      try {
        const r = checkLibrary(minifyJs, workDir, library);
        calls += r.calls;
        differences += r.differences;
      } catch (e) {
        broken += 1;
        console.log(`${library.name}: ${e.stack}`);
      }
    }
  } finally {
    fs.rmSync(workDir, { recursive: true, force: true });
  }
  console.log(`${calls - differences} of ${calls} calls agree across ${libraries.length - broken} of ${libraries.length} libraries`);
  return differences === 0 && broken === 0 ? 0 : 1;
}

process.exitCode = main();

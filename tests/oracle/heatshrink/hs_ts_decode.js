// Decodes a heatshrink stream with the heatshrink-ts package: node hs_ts_decode.js W L in out [skip]
// `skip` bytes at the start of the input (a container header) are left out.
"use strict";
const fs = require("fs");
const { HeatshrinkDecoder } = require("heatshrink-ts");

const [windowBits, lookaheadBits, inputPath, outputPath, skip] = process.argv.slice(2);
const input = fs.readFileSync(inputPath).subarray(Number(skip || 0));
const decoder = new HeatshrinkDecoder(Number(windowBits), Number(lookaheadBits), 64);
decoder.process(new Uint8Array(input));
fs.writeFileSync(outputPath, decoder.getOutput());

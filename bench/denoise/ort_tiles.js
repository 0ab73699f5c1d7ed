// Runs ONNX Runtime's CPU runtime (npm package onnxruntime-node) with a number of intra-op threads
// over packed tiles, one after another, and prints "<tiles> <seconds>" for the timed pass.
//   node ort_tiles.js MODEL TILES.bin TILE THREADS
"use strict";
const fs = require("fs");
const ort = require("onnxruntime-node");

async function main() {
  const [model, input, tileText, threadsText] = process.argv.slice(2);
  const tile = Number(tileText);
  const session = await ort.InferenceSession.create(model, {
    intraOpNumThreads: Number(threadsText), interOpNumThreads: 1, executionMode: "sequential",
  });
  const raw = fs.readFileSync(input);
  const all = new Float32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4);
  const per = 4 * tile * tile;
  const count = all.length / per;
  const feed = (i) => ({
    [session.inputNames[0]]: new ort.Tensor("float32", all.subarray(i * per, (i + 1) * per), [1, 4, tile, tile]),
  });
  await session.run(feed(0));  // the first run sets up
  const start = process.hrtime.bigint();
  for (let i = 0; i < count; ++i) await session.run(feed(i));
  console.log(`${count} ${Number(process.hrtime.bigint() - start) / 1e9}`);
}

main().catch((e) => {
  console.error(String(e));
  process.exit(1);
});

// Small PNG images made on the spot for the page tests (RGB, 8 bits).
import { deflateSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// pixel(x, y) answers [r, g, b].
export function makePng(width, height, pixel) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  let at = 0;
  for (let y = 0; y < height; y += 1) {
    rows[at++] = 0;
    for (let x = 0; x < width; x += 1) {
      const [r, g, b] = pixel(x, y);
      rows[at++] = r;
      rows[at++] = g;
      rows[at++] = b;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const PALETTES = [
  [[99, 102, 241], [236, 72, 153]],
  [[20, 184, 166], [59, 130, 246]],
  [[245, 158, 11], [239, 68, 68]],
  [[34, 197, 94], [14, 165, 233]],
];

// A soft diagonal gradient with a few bars, coloured by `seed`.
export function samplePicture(width, height, seed) {
  const [from, to] = PALETTES[Math.abs(seed) % PALETTES.length];
  return makePng(width, height, (x, y) => {
    const t = (x / width + y / height) / 2;
    const bar = y > height * 0.25 && y < height * 0.75 && Math.floor((x / width) * 6) % 2 === 0 && x > width * 0.1;
    const mix = (i) => Math.round(from[i] + (to[i] - from[i]) * t + (bar ? 30 : 0));
    return [0, 1, 2].map((i) => Math.min(255, mix(i)));
  });
}

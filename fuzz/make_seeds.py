#!/usr/bin/env python3
"""Writes the seed inputs of the binary fuzz targets (raster, frame) into
fuzz/corpus/. The encoding follows fuzz::Input in fuzz_support.h: a value is
a kind byte (0 limit value, 1 nudged limit value, 2 int8, 3 int16, 4 raw
int32) and its bytes. Run from the repository root: python3 fuzz/make_seeds.py
"""
import os
import struct

EDGE = [0, 1, -1, 2, -2, 3, 4, 99, 159, 198, 199, 200, 201, 255, 256, 260, 318, 319, 320,
        321, -50, -199, -200, 400, 1023, 1024, 4096, 32767, 32768, -32768, -32769, 40000,
        -40000, 65535, 65536, -65536, 2097151, 2097152, 1 << 30, -(1 << 30), 2**31 - 1,
        -2**31, 2**31 - 2, -2**31 + 1]


def small(v):  # int16
    return bytes([3]) + struct.pack('<h', v)


def raw(v):
    return bytes([4]) + struct.pack('<i', v)


def edge(v):  # a limit value when it is one, else the shortest other kind
    if v in EDGE:
        return bytes([0, EDGE.index(v)])
    return small(v) if -32768 <= v <= 32767 else raw(v)


def write(target, name, data):
    path = os.path.join('fuzz', 'corpus', target, name)
    with open(path, 'wb') as f:
        f.write(data)


# raster: op byte, then its values (span, hline and plot take one more byte).
FLAT, SHADE, SPAN, HLINE, PLOT, SAME, SELECT = range(7)
write('raster', 'triangles', bytes([FLAT]) + b''.join(small(v) for v in (10, 5, 300, 80, 40, 190, 3))
      + bytes([SHADE]) + b''.join(small(v) for v in (0, 0, 1, 319, 0, 17, 160, 199, 9))
      + bytes([SAME]) + b''.join(small(v) for v in (-50, -50, 400, 100, 160, 250, 12)))
write('raster', 'spans-and-runs',
      bytes([SPAN]) + b''.join(small(v) for v in (-10, 0, 10, 20, 7)) + b'\x00'
      + bytes([SPAN]) + b''.join(small(v) for v in (300, 0, 400, 19, 8)) + b'\x00'
      + bytes([HLINE]) + b''.join(small(v) for v in (-5, 400, 100, 3)) + b'\x00'
      + bytes([PLOT]) + b''.join(small(v) for v in (319, 199, 5)) + b'\x00'
      + bytes([SELECT, 1]) + bytes([HLINE]) + b''.join(small(v) for v in (0, 320, 0, 1)) + b'\x00')
write('raster', 'beyond-limits',
      bytes([FLAT]) + b''.join(edge(v) for v in (40000, 10, -40000, 100, 65536, 199)) + edge(255)
      + bytes([SHADE]) + b''.join(edge(v) for v in (-2**31, -2**31, 32767, 2**31 - 1, 0, -32768,
                                                    0, 2**31 - 1, 40000))
      + bytes([SAME]) + b''.join(edge(v) for v in (32767, -1, -32768, 100, 65535, 200)) + edge(260)
      + bytes([SPAN]) + b''.join(edge(v) for v in (-2**31, 32767, 2**31 - 1, -32768, 199)) + b'\x00')


# frame: shading, far-origin flag [, origin z], vertex count - 1, face
# count, loop frames; then x, y, z per vertex; then a, b, c and a colour
# flag [, colour] per face.
def frame(shading, vertices, faces, loop_frames, origin_z=None, colour=None):
    out = bytearray(small(shading))
    if origin_z is None:
        out += b'\x00'
    else:
        out += b'\x01' + raw(origin_z)
    out += bytes([len(vertices) - 1, len(faces), loop_frames])
    for v in vertices:
        for c in v:
            out += small(c) if -32768 <= c <= 32767 else raw(c)
    for f in faces:
        out += bytes(f) + (b'\x00' if colour is None else b'\x01' + raw(colour))
    return bytes(out)


def cube():
    verts, faces = [], []
    with open(os.path.join('samples', 'cube.asc')) as f:
        for line in f:
            w = line.split()
            if w and w[0] == 'Vertex' and len(w) > 2 and w[1] != 'list:':
                verts.append(tuple(int(float(w[i])) for i in (3, 5, 7)))
            if w and w[0] == 'Face' and len(w) > 2 and w[1] != 'list:':
                faces.append(tuple(int(x.split(':')[1]) for x in w[2:5]))
    return verts, faces


v, f = cube()
for shading in (0, 1, 2):
    write('frame', 'cube-shading-%d' % shading, frame(shading, v, f, 3))
write('frame', 'cube-far-behind-viewer', frame(2, v, f, 2, origin_z=-4096))
big = [tuple(c * 9000 for c in p) for p in v]
write('frame', 'cube-rotated-length-beyond-32768', frame(1, big, f, 4))
ends = [(2**31 - 1, 0, 0), (0, 2**31 - 1, 0), (0, 0, 2**31 - 1), (-2**31, -2**31, -2**31),
        (2097152, -1, 1), (40000, 40000, -40000)]
write('frame', 'extremes', frame(2, ends, [(0, 1, 2), (3, 4, 5), (0, 2, 4), (1, 3, 5)], 2,
                                 colour=2**31 - 1))
write('frame', 'coincident-corners', frame(2, [(5, 5, 5)] * 3, [(0, 1, 2), (0, 0, 0)], 1))

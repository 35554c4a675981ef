#!/usr/bin/env python3
"""Writes the seed inputs of the binary fuzz targets (raster, frame, blit,
and the hand-made mesh files of mesh_load) into fuzz/corpus/. The encoding follows fuzz::Input in fuzz_support.h: a value is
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
# count (two bytes, low first), loop frames; then x, y, z per vertex; then a, b, c and a colour
# flag [, colour] per face.
def frame(shading, vertices, faces, loop_frames, origin_z=None, colour=None):
    out = bytearray(small(shading))
    if origin_z is None:
        out += b'\x00'
    else:
        out += b'\x01' + raw(origin_z)
    out += bytes([len(vertices) - 1, len(faces) & 0xFF, len(faces) >> 8, loop_frames])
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
# More than two blocks of 64 faces: a 4x5 grid of corners, every triangle
# of neighbours and some across, both windings.
grid = [(x * 150 - 300, y * 150 - 225, (x * y) % 3 * 80) for y in range(5) for x in range(4)]
many = [(i, (i + 1) % 20, (i + k) % 20) for k in (4, 5, 7, 9, 11, 13, 15) for i in range(20)]
many += [(c, b, a) for a, b, c in many[:60]]
write('frame', 'two-hundred-faces', frame(2, grid, many, 2))


# mesh_load: hand-made mesh files, sound and damaged. (The sample meshes
# beside them were written by the program itself:
# polyspin samples/NAME.asc --save-mesh=fuzz/corpus/mesh_load/NAME.msh)
SIGNATURE = b'polyspin mesh v1\r\n\x1a'


def le(*values):
    return b''.join(struct.pack('<i', v) for v in values)


def mesh(vertices, faces, signature=SIGNATURE, counts=None):
    nv, nf = counts if counts else (len(vertices), len(faces))
    return (signature + le(nv, nf) + b''.join(le(*v) for v in vertices)
            + b''.join(le(*f) for f in faces))


three = [(0, 0, 0), (0, 1, 0), (1, 0, 0), (0, 0, -32767),
         (0, 0, -32768), (0, 0, -32768), (0, 0, -32768)]
three_file = mesh(three, [(0, 1, 2, 3, 1)])
write('mesh_load', 'empty-mesh', mesh([], []))
write('mesh_load', 'three-corners-with-normals', three_file)
write('mesh_load', 'signature-only', SIGNATURE)
write('mesh_load', 'header-cut-short', three_file[:26])
write('mesh_load', 'negative-vertex-count', mesh(three, [(0, 1, 2, 3, 1)], counts=(-1, 1)))
write('mesh_load', 'counts-int32-max', mesh(three, [(0, 1, 2, 3, 1)], counts=(2**31 - 1, 2**31 - 1)))
write('mesh_load', 'face-count-beyond-the-file', mesh(three, [(0, 1, 2, 3, 1)], counts=(7, 2)))
write('mesh_load', 'cut-inside-a-vertex-record', three_file[:27 + 3 * 12 + 5])
write('mesh_load', 'cut-inside-the-face-record', three_file[:-1])
write('mesh_load', 'index-minus-1', mesh(three, [(0, -1, 2, 3, 1)]))
write('mesh_load', 'index-of-the-vertex-count', mesh(three, [(0, 1, 7, 3, 1)]))
write('mesh_load', 'faces-without-vertices', mesh([], [(0, 0, 0, 0, 1)]))
write('mesh_load', 'trailing-bytes', three_file + b'more')
write('mesh_load', 'foreign-signature-normal-is-a-corner',
      mesh(three[:3], [(0, 1, 2, 0, 5), (2, 1, 0, 1, -1)], signature=bytes(19)))
write('mesh_load', 'coordinates-at-the-int32-ends',
      mesh([(2**31 - 1, 0, 0), (0, -2**31, 0), (0, 0, 2**31 - 1), (-2**31, 2**31 - 1, -2**31),
            (40000, -40000, 2097152)],
           [(0, 1, 2, 3, 2**31 - 1), (4, 3, 2, 4, -2**31), (0, 0, 0, 0, 1)]))


# blit: per blit a byte of flags (1 masked, 2 on the screen, 4/8/16/32 fold
# column/row/width/height into a mostly visible range; unset here, the
# values stand as written), column, row, width, height, then a count and
# that many image bytes.
def blit(x, y, w, h, masked=False, screen=False, image=b''):
    flags = (1 if masked else 0) | (2 if screen else 0)
    return bytes([flags]) + b''.join(edge(v) for v in (x, y, w, h)) + bytes([len(image)]) + image


ramp = bytes(range(1, 101))
holes = bytes(i % 5 and i for i in range(100))
write('blit', 'inside-and-edges',
      blit(10, 20, 10, 10, image=ramp) + blit(-5, -5, 10, 10, masked=True, image=holes)
      + blit(315, 50, 10, 3, image=ramp) + blit(40, 195, 6, 10, masked=True, image=holes)
      + blit(319, 199, 1, 1, screen=True, image=b'\x09') + blit(-40, 10, 400, 3)
      + blit(100, 100, 7, 3, masked=True, image=bytes(21)))
write('blit', 'nothing-visible',
      blit(-10, 0, 10, 10) + blit(-11, 0, 10, 10) + blit(320, 0, 10, 10) + blit(0, 200, 10, 10)
      + blit(0, -10, 10, 10, masked=True) + blit(10, 10, 0, 5) + blit(10, 10, 5, 0)
      + blit(10, 10, -4, -4) + blit(-2**31, 5, 10, 10) + blit(2**31 - 1, 5, 10, 10)
      + blit(5, -2**31, 10, 10) + blit(5, 2**31 - 1, 10, 10, masked=True))
write('blit', 'huge-sizes',
      blit(-50, -30, 420, 260, image=ramp) + blit(-40000, -40000, 65536, 65536)
      + blit(-(2**31 - 100), 0, 2**31 - 1, 300, masked=True)
      + blit(0, -(2**31 - 100), 300, 2**31 - 1, masked=True, image=holes)
      + blit(-2**31, -2**31, 2**31 - 1, 2**31 - 1) + blit(2, 3, 2**31 - 1, 2**31 - 1))

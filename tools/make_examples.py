#!/usr/bin/python3
"""Draws the bundled example images into assets/examples/.

Everything is synthesised from fixed seeds, so every run writes the same
bytes. Needs only Debian's python3-numpy and python3-pil (hence the system
interpreter in the first line). Run: tools/make_examples.py

Texture examples (height, roughness, AO and a reference normal map for a brick
wall and for fractal noise) tile seamlessly: all layouts divide the image size
and all noise and blurs wrap around. Photo examples are renderings of the
parts of a painted plastic toy figure under deliberately uneven lighting, so
that photo prep has broad shading to remove.
"""

from pathlib import Path

import numpy as np
from PIL import Image

OUT_DIR = Path(__file__).resolve().parent.parent / "assets" / "examples"

TEXTURE_SIZE = 1024

# Brick wall: 16 courses of 8 bricks, every other course shifted by half a
# brick. Both counts divide TEXTURE_SIZE and the course count is even, so the
# bond continues across both seams.
BRICK_COURSES = 16
BRICKS_PER_COURSE = 8
MORTAR_HALF_WIDTH = 4.5
BRICK_BEVEL = 9.0
EDGE_JITTER = 2.4

# Normal-map strength: tangent-space slope per unit of height change per pixel.
BRICK_NORMAL_STRENGTH = 14.0
NOISE_NORMAL_STRENGTH = 40.0

# Direction towards the key light of the photo renders (x right, y up, z out
# of the picture).
KEY_LIGHT = np.array([-0.45, 0.55, 0.70])


# ---------------------------------------------------------------- helpers

def pixel_grid(width, height):
    """Pixel-centre coordinates, x to the right and y down."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    return x + 0.5, y + 0.5


def smoothstep(edge0, edge1, value):
    t = np.clip((value - edge0) / (edge1 - edge0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def blur_wrapped(image, sigma):
    """Gaussian blur that treats the image as a torus (keeps tiling intact)."""
    rows, cols = image.shape
    fy = np.fft.fftfreq(rows)[:, None]
    fx = np.fft.rfftfreq(cols)[None, :]
    transfer = np.exp(-2.0 * (np.pi * sigma) ** 2 * (fx * fx + fy * fy))
    return np.fft.irfft2(np.fft.rfft2(image) * transfer, s=image.shape)


def blur_clamped(image, sigma):
    """Gaussian blur with the border pixels repeated outwards."""
    pad = int(3 * sigma) + 1
    padded = np.pad(image, pad, mode="edge")
    return blur_wrapped(padded, sigma)[pad:-pad, pad:-pad]


def gradient_noise(u, v, period, rng):
    """Perlin-style gradient noise on a period x period lattice.

    u and v are in texture units; the noise repeats with period 1 in both,
    whatever values (also warped ones) are passed in.
    """
    angles = rng.uniform(0.0, 2.0 * np.pi, (period, period))
    grad_x, grad_y = np.cos(angles), np.sin(angles)
    x, y = u * period, v * period
    x_floor, y_floor = np.floor(x), np.floor(y)
    fx, fy = x - x_floor, y - y_floor
    i0 = x_floor.astype(np.int64) % period
    j0 = y_floor.astype(np.int64) % period
    i1, j1 = (i0 + 1) % period, (j0 + 1) % period

    def corner(i, j, dx, dy):
        return grad_x[j, i] * dx + grad_y[j, i] * dy

    fade_x = fx * fx * fx * (fx * (fx * 6.0 - 15.0) + 10.0)
    fade_y = fy * fy * fy * (fy * (fy * 6.0 - 15.0) + 10.0)
    top = corner(i0, j0, fx, fy) + fade_x * (corner(i1, j0, fx - 1, fy) - corner(i0, j0, fx, fy))
    bottom = corner(i0, j1, fx, fy - 1) + fade_x * (
        corner(i1, j1, fx - 1, fy - 1) - corner(i0, j1, fx, fy - 1))
    return top + fade_y * (bottom - top)


def fractal_noise(u, v, base_period, octaves, rng, persistence=0.5):
    """Sum of octaves of periodic gradient noise, roughly in [-1, 1]."""
    total = np.zeros_like(u)
    amplitude, norm = 1.0, 0.0
    for octave in range(octaves):
        total += amplitude * gradient_noise(u, v, base_period * 2 ** octave, rng)
        norm += amplitude
        amplitude *= persistence
    return total * (1.4 / norm)


def texture_coords():
    x, y = pixel_grid(TEXTURE_SIZE, TEXTURE_SIZE)
    return x / TEXTURE_SIZE, y / TEXTURE_SIZE


def ambient_occlusion(height, radii, strength):
    """Cavity occlusion: how far the blurred neighbourhood rises above a pixel."""
    occlusion = np.zeros_like(height)
    for radius in radii:
        occlusion += np.clip(blur_wrapped(height, radius) - height, 0.0, None)
    return np.clip(1.0 - strength * occlusion / len(radii), 0.0, 1.0)


def normal_map(height, strength):
    """Tangent-space normals, OpenGL convention (green up), wrapping at the edges.

    Rows run downwards, so the upward slope is the row above minus the row below.
    """
    slope_x = (np.roll(height, -1, axis=1) - np.roll(height, 1, axis=1)) * 0.5
    slope_up = (np.roll(height, 1, axis=0) - np.roll(height, -1, axis=0)) * 0.5
    normal = np.stack([-slope_x * strength, -slope_up * strength, np.ones_like(height)], axis=-1)
    normal /= np.linalg.norm(normal, axis=-1, keepdims=True)
    return normal * 0.5 + 0.5


def save_grey8(name, values):
    pixels = np.round(np.clip(values, 0.0, 1.0) * 255.0).astype(np.uint8)
    Image.fromarray(pixels, mode="L").save(OUT_DIR / name, optimize=True)


def save_grey16(name, values):
    """Writes a 16-bit grey PNG and returns the stored values as floats."""
    pixels = np.round(np.clip(values, 0.0, 1.0) * 65535.0).astype(np.uint16)
    Image.fromarray(pixels, mode="I;16").save(OUT_DIR / name, optimize=True)
    return pixels / 65535.0


def save_rgb(name, values):
    pixels = np.round(np.clip(values, 0.0, 1.0) * 255.0).astype(np.uint8)
    Image.fromarray(pixels, mode="RGB").save(OUT_DIR / name, optimize=True)


# ---------------------------------------------------------------- brick wall

def brick_layout():
    """Per pixel: the brick's index and the distance inside its face (<0 in mortar)."""
    x, y = pixel_grid(TEXTURE_SIZE, TEXTURE_SIZE)
    brick_h = TEXTURE_SIZE / BRICK_COURSES
    brick_w = TEXTURE_SIZE / BRICKS_PER_COURSE
    course = np.floor(y / brick_h)
    shifted_x = x + (course % 2) * brick_w * 0.5
    column = np.floor(shifted_x / brick_w)
    local_x = shifted_x - column * brick_w
    local_y = y - course * brick_h
    brick_id = (course * BRICKS_PER_COURSE + column % BRICKS_PER_COURSE).astype(np.int64)
    edge_x = np.minimum(local_x, brick_w - local_x) - MORTAR_HALF_WIDTH
    edge_y = np.minimum(local_y, brick_h - local_y) - MORTAR_HALF_WIDTH
    # Rounded corners: distance from the bevel's inner rim, through the corner arc.
    over_x = np.maximum(BRICK_BEVEL - edge_x, 0.0)
    over_y = np.maximum(BRICK_BEVEL - edge_y, 0.0)
    inside = BRICK_BEVEL - np.hypot(over_x, over_y)
    centred_x = (local_x - brick_w * 0.5) / brick_w
    centred_y = (local_y - brick_h * 0.5) / brick_h
    return brick_id, inside, centred_x, centred_y


def brick_maps():
    rng = np.random.default_rng(1201)
    u, v = texture_coords()
    brick_id, inside, centred_x, centred_y = brick_layout()
    brick_count = BRICK_COURSES * BRICKS_PER_COURSE

    # Chipped, slightly wavy edges.
    inside = inside + EDGE_JITTER * fractal_noise(u, v, 32, 3, rng)
    bevel = np.sin(np.pi * 0.5 * np.clip(inside / BRICK_BEVEL, 0.0, 1.0))

    face_level = rng.uniform(-1.0, 1.0, brick_count)[brick_id] * 0.04
    tilt_x = rng.uniform(-1.0, 1.0, brick_count)[brick_id] * 0.03
    tilt_y = rng.uniform(-1.0, 1.0, brick_count)[brick_id] * 0.03
    grain = fractal_noise(u, v, 64, 4, rng)
    pits = np.clip(fractal_noise(u, v, 16, 4, rng) - 0.40, 0.0, None)
    face = 0.74 + face_level + tilt_x * centred_x + tilt_y * centred_y + 0.035 * grain - 0.5 * pits

    # Tooled mortar joints dip a little further towards the middle of the joint.
    sand = fractal_noise(u, v, 128, 3, rng)
    joint_depth = np.clip(-inside / MORTAR_HALF_WIDTH, 0.0, 1.0)
    mortar = 0.20 - 0.05 * joint_depth + 0.03 * sand

    height = mortar + (face - mortar) * bevel

    face_rough = 0.58 + rng.uniform(-1.0, 1.0, brick_count)[brick_id] * 0.08 + 0.10 * grain + 0.8 * pits
    mortar_rough = 0.86 + 0.06 * sand
    roughness = mortar_rough + (face_rough - mortar_rough) * bevel

    return height, roughness


def write_brick():
    height, roughness = brick_maps()
    stored_height = save_grey16("brick_heightmap.png", height)
    save_grey8("brick_roughness.png", roughness)
    save_grey8("brick_ao.png", ambient_occlusion(stored_height, (3.0, 8.0, 20.0), 1.8))
    save_rgb("brick_normalmap.png", normal_map(stored_height, BRICK_NORMAL_STRENGTH))


# ---------------------------------------------------------------- fractal noise

def noise_maps():
    rng = np.random.default_rng(2402)
    u, v = texture_coords()
    warp_u = fractal_noise(u, v, 4, 3, rng)
    warp_v = fractal_noise(u, v, 4, 3, rng)
    raw = fractal_noise(u + 0.025 * warp_u, v + 0.025 * warp_v, 4, 7, rng, persistence=0.52)
    height = smoothstep(-0.95, 0.95, raw)

    speckle = fractal_noise(u, v, 32, 4, rng)
    # Peaks read as worn and smoother, hollows as rougher.
    roughness = 0.25 + 0.55 * (1.0 - height) + 0.15 * speckle
    return height, roughness


def write_noise():
    height, roughness = noise_maps()
    stored_height = save_grey16("noise_heightmap.png", height)
    save_grey8("noise_roughness.png", roughness)
    save_grey8("noise_ao.png", ambient_occlusion(stored_height, (4.0, 12.0, 36.0), 9.0))
    save_rgb("noise_normalmap.png", normal_map(stored_height, NOISE_NORMAL_STRENGTH))


# ---------------------------------------------------------------- toy figure shapes

def coverage(signed_distance):
    """Anti-aliased inside fraction of a shape given its signed distance (<0 inside)."""
    return np.clip(0.5 - signed_distance, 0.0, 1.0)


def box_distance(x, y, cx, cy, half_w, half_h, radius):
    qx = np.abs(x - cx) - half_w + radius
    qy = np.abs(y - cy) - half_h + radius
    outside = np.hypot(np.maximum(qx, 0.0), np.maximum(qy, 0.0))
    return outside + np.minimum(np.maximum(qx, qy), 0.0) - radius


def circle_distance(x, y, cx, cy, radius):
    return np.hypot(x - cx, y - cy) - radius


def polygon_distance(x, y, corners):
    """Signed distance to a convex polygon given clockwise on screen.

    Exact inside, which is all the bevels need; slightly short past the corners.
    """
    distance = np.full_like(x, -np.inf)
    count = len(corners)
    for index in range(count):
        ax, ay = corners[index]
        bx, by = corners[(index + 1) % count]
        length = np.hypot(bx - ax, by - ay)
        # Outward normal of a clockwise (screen coordinates) edge.
        nx, ny = (by - ay) / length, -(bx - ax) / length
        distance = np.maximum(distance, (x - ax) * nx + (y - ay) * ny)
    return distance


def segment_distance(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = np.clip(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0)
    return np.hypot(x - ax - t * dx, y - ay - t * dy)


def polyline_distance(x, y, points):
    return np.minimum.reduce([segment_distance(x, y, points[i], points[i + 1])
                              for i in range(len(points) - 1)])


def stroke(distance, width):
    """Coverage of a line of the given width around distance 0."""
    return coverage(distance - width * 0.5)


def hex_colour(code):
    return np.array([int(code[i:i + 2], 16) / 255.0 for i in (1, 3, 5)])


class Part:
    """A painted plastic object: relief (in pixels), albedo and coverage."""

    def __init__(self, width, height):
        self.x, self.y = pixel_grid(width, height)
        self.relief = np.zeros((height, width))
        self.albedo = np.zeros((height, width, 3))
        self.cover = np.zeros((height, width))
        self.gloss = np.ones((height, width))

    def add_body(self, distance, colour, bevel=28.0, base=0.0, bulge=None):
        """Paints a moulded body over what is there: rounded edge, optional bulge."""
        inside = np.clip(-distance / bevel, 0.0, 1.0)
        relief = base + bevel * np.sqrt(1.0 - (1.0 - inside) ** 2)
        if bulge is not None:
            relief = relief + bulge * inside
        weight = coverage(distance)
        self.relief = self.relief + (relief - self.relief) * weight
        self.albedo = self.albedo + (hex_colour(colour) - self.albedo) * weight[..., None]
        self.cover = np.maximum(self.cover, weight)

    def add_print(self, ink, colour, thickness=0.8, gloss=0.8):
        """Pad-printed ink on top of the body: its colour, a slight raise, less shine."""
        ink = ink * self.cover
        self.albedo = self.albedo + (hex_colour(colour) - self.albedo) * ink[..., None]
        self.relief = self.relief + thickness * ink
        self.gloss = self.gloss + (gloss - self.gloss) * ink

    def add_recess(self, distance, depth, soft=6.0):
        self.relief = self.relief - depth * smoothstep(soft, -soft, distance) * self.cover


def cylinder_bulge(coordinate, centre, half_extent, amount):
    """Relief of a cylinder whose axis runs across the given coordinate."""
    t = np.clip((coordinate - centre) / half_extent, -1.0, 1.0)
    return amount * np.sqrt(1.0 - t * t)


# ---------------------------------------------------------------- lighting and camera

def surface_normals(relief):
    smooth = blur_clamped(relief, 1.2)
    slope_x = np.gradient(smooth, axis=1)
    slope_up = -np.gradient(smooth, axis=0)
    normal = np.stack([-slope_x, -slope_up, np.ones_like(relief)], axis=-1)
    return normal / np.linalg.norm(normal, axis=-1, keepdims=True)


def broad_light(x, y, width, height, direction, hot_spot):
    """Uneven room light: a ramp across the frame plus a soft bright patch."""
    dx, dy = direction
    ramp = ((x / width - 0.5) * dx + (y / height - 0.5) * dy) / np.hypot(dx, dy)
    spot_x, spot_y = hot_spot
    spot = np.exp(-((x / width - spot_x) ** 2 + (y / height - spot_y) ** 2) / 0.12)
    return 0.78 + 0.55 * ramp + 0.22 * spot


def backdrop(part, rng, shadow_offset):
    """Light card behind the part with a soft drop shadow and a faint mottle."""
    rows, cols = part.cover.shape
    u, v = part.x / cols, part.y / rows
    mottle = fractal_noise(u, v, 3, 4, rng)
    card = hex_colour("#C9C6BF")[None, None, :] * (1.0 + 0.03 * mottle)[..., None]
    shift_x, shift_y = shadow_offset
    shadow = np.roll(np.roll(part.cover, shift_y, axis=0), shift_x, axis=1)
    soft = blur_clamped(shadow, 34.0)
    contact = blur_clamped(np.roll(np.roll(part.cover, shift_y // 4, axis=0), shift_x // 4, axis=1), 7.0)
    darkening = 1.0 - 0.42 * soft - 0.25 * contact
    return card * darkening[..., None]


def camera(image, rng):
    """Slight lens softness, sensor noise that grows with brightness, then 8 bits."""
    soft = np.stack([blur_clamped(image[..., c], 0.7) for c in range(3)], axis=-1)
    luma_noise = rng.normal(0.0, 1.0, soft.shape[:2])[..., None]
    chroma_noise = rng.normal(0.0, 1.0, soft.shape)
    sigma = 0.004 + 0.008 * np.sqrt(np.clip(soft, 0.0, 1.0))
    return soft + sigma * (0.7 * luma_noise + 0.5 * chroma_noise)


def window_reflection(part, normal, window):
    """Mirror image of a soft-edged window in the glossy plastic.

    The reflected point moves with the surface normal, so bevels and raised
    print bend the highlight as they would on a real part.
    """
    rows, cols = part.cover.shape
    centre_x, centre_y, half_w, half_h = window
    reflect_x = part.x / cols + 0.5 * normal[..., 0]
    reflect_y = part.y / rows - 0.5 * normal[..., 1]
    gap_x = np.maximum(np.abs(reflect_x - centre_x) - half_w, 0.0)
    gap_y = np.maximum(np.abs(reflect_y - centre_y) - half_h, 0.0)
    return np.exp(-(gap_x ** 2 + gap_y ** 2) / (2.0 * 0.025 ** 2))


def photograph(part, seed, light_ramp, hot_spot, window, shadow_offset=(34, 42)):
    rng = np.random.default_rng(seed)
    rows, cols = part.cover.shape
    normal = surface_normals(part.relief)
    key = KEY_LIGHT / np.linalg.norm(KEY_LIGHT)
    half = key + np.array([0.0, 0.0, 1.0])
    half /= np.linalg.norm(half)
    diffuse = np.clip(normal @ key, 0.0, None)
    facing = np.clip(normal @ half, 0.0, None)
    highlight = part.gloss * (0.85 * facing ** 90 + 0.10 * facing ** 12
                              + 0.32 * window_reflection(part, normal, window))
    room = broad_light(part.x, part.y, cols, rows, light_ramp, hot_spot)

    shaded = part.albedo * (0.30 + 0.85 * diffuse)[..., None] + highlight[..., None]
    cover = part.cover[..., None]
    scene = (shaded * cover + backdrop(part, rng, shadow_offset) * (1.0 - cover)) * room[..., None]
    return camera(scene, rng)


# ---------------------------------------------------------------- toy figure parts

TORSO_COLOUR = "#2F4F8F"
SHIRT_COLOUR = "#EDEAE2"
INK_COLOUR = "#15171C"
LEG_COLOUR = "#3A3F4A"
BELT_COLOUR = "#6B4A2E"
METAL_COLOUR = "#C8B27A"
SHOE_COLOUR = "#8C2F2A"
TIE_COLOUR = "#A3302B"

TORSO_TOP, TORSO_BOTTOM, TORSO_CENTRE = 230.0, 700.0, 450.0


def torso():
    """The plain moulded torso seen square on: a trapezoid with the neck post."""
    part = Part(900, 900)
    x, y = part.x, part.y
    top, bottom, cx = TORSO_TOP, TORSO_BOTTOM, TORSO_CENTRE
    trapezoid = [(cx - 180, top), (cx + 180, top), (cx + 290, bottom), (cx - 290, bottom)]
    part.add_body(box_distance(x, y, cx, top - 22, 70, 34, 18), TORSO_COLOUR, bevel=18.0)
    part.add_body(polygon_distance(x, y, trapezoid), TORSO_COLOUR, bevel=34.0,
                  bulge=cylinder_bulge(x, cx, 300.0, 22.0))
    # The printed hem runs round the whole torso.
    part.add_print(stroke(segment_distance(x, y, (cx - 270, bottom - 40), (cx + 270, bottom - 40)), 5.0),
                   INK_COLOUR)
    return part


def torso_front():
    part = torso()
    x, y = part.x, part.y
    top, bottom, cx = TORSO_TOP, TORSO_BOTTOM, TORSO_CENTRE

    # Open jacket: shirt and tie showing in a V, lapels, zip, pockets and buttons.
    shirt = [(cx - 95, top), (cx + 95, top), (cx, top + 250)]
    part.add_print(coverage(polygon_distance(x, y, shirt)), SHIRT_COLOUR, thickness=0.5)
    knot = [(cx - 16, top + 4), (cx + 16, top + 4), (cx + 10, top + 30), (cx - 10, top + 30)]
    blade = [(cx - 10, top + 30), (cx + 10, top + 30), (cx + 22, top + 170), (cx, top + 200),
             (cx - 22, top + 170)]
    part.add_print(coverage(polygon_distance(x, y, knot)), TIE_COLOUR, thickness=0.7)
    part.add_print(coverage(polygon_distance(x, y, blade)), TIE_COLOUR, thickness=0.7)
    for side in (-1, 1):
        lapel = [(cx + side * 95, top), (cx, top + 250)]
        part.add_print(stroke(polyline_distance(x, y, lapel), 7.0), INK_COLOUR)
        collar = [(cx + side * 95, top), (cx + side * 45, top + 60), (cx + side * 18, top + 8)]
        part.add_print(stroke(polyline_distance(x, y, collar), 5.0), INK_COLOUR)
    part.add_print(stroke(segment_distance(x, y, (cx, top + 250), (cx, bottom - 6)), 6.0), INK_COLOUR)
    for side in (-1, 1):
        pocket_x = cx + side * 150
        flap = box_distance(x, y, pocket_x, top + 330, 70, 26, 8)
        part.add_print(stroke(np.abs(flap), 5.0), INK_COLOUR)
        part.add_print(coverage(circle_distance(x, y, pocket_x, top + 330, 7)), METAL_COLOUR)
        part.add_print(coverage(circle_distance(x, y, cx + side * 22, top + 300, 8)), METAL_COLOUR)
        part.add_print(coverage(circle_distance(x, y, cx + side * 22, top + 380, 8)), METAL_COLOUR)
    return part


def torso_back():
    part = torso()
    x, y = part.x, part.y
    top, cx = TORSO_TOP, TORSO_CENTRE

    # Shoulder yoke, centre seam and a round badge with two chevrons.
    yoke = [(cx - 205, top + 70), (cx - 90, top + 105), (cx, top + 112), (cx + 90, top + 105),
            (cx + 205, top + 70)]
    part.add_print(stroke(polyline_distance(x, y, yoke), 6.0), INK_COLOUR)
    part.add_print(stroke(segment_distance(x, y, (cx, top + 112), (cx, top + 200)), 5.0), INK_COLOUR)
    emblem_y = top + 285
    part.add_print(coverage(circle_distance(x, y, cx, emblem_y, 78)), SHIRT_COLOUR, thickness=0.5)
    part.add_print(stroke(np.abs(circle_distance(x, y, cx, emblem_y, 78)), 6.0), INK_COLOUR)
    for lift in (0, 36):
        chevron = [(cx - 45, emblem_y - 5 - lift), (cx, emblem_y + 35 - lift), (cx + 45, emblem_y - 5 - lift)]
        part.add_print(stroke(polyline_distance(x, y, chevron), 14.0), TIE_COLOUR, thickness=0.7)
    return part


def torso_side():
    part = Part(800, 900)
    x, y = part.x, part.y
    top, bottom, cx = 230.0, 700.0, 400.0
    profile = [(cx - 95, top), (cx + 95, top), (cx + 150, bottom), (cx - 130, bottom)]
    part.add_body(box_distance(x, y, cx, top - 22, 60, 34, 18), TORSO_COLOUR, bevel=18.0)
    part.add_body(polygon_distance(x, y, profile), TORSO_COLOUR, bevel=30.0,
                  bulge=cylinder_bulge(x, cx + 10, 140.0, 14.0))

    # Arm socket: a moulded ring around a recessed hole.
    socket_y = top + 110
    part.add_recess(circle_distance(x, y, cx, socket_y, 58), 16.0, soft=8.0)
    part.add_recess(circle_distance(x, y, cx, socket_y, 28), 10.0, soft=4.0)
    part.add_print(stroke(segment_distance(x, y, (cx + 8, socket_y + 70), (cx + 22, bottom - 6)), 5.0),
                   INK_COLOUR)
    part.add_print(stroke(segment_distance(x, y, (cx - 125, bottom - 40), (cx + 145, bottom - 40)), 5.0),
                   INK_COLOUR)
    return part


def leg_left():
    part = Part(768, 980)
    x, y = part.x, part.y
    cx = 384.0
    part.add_body(box_distance(x, y, cx, 200, 175, 60, 40), LEG_COLOUR, bevel=30.0,
                  bulge=cylinder_bulge(y, 200.0, 60.0, 20.0))
    part.add_body(box_distance(x, y, cx, 480, 135, 230, 30), LEG_COLOUR, bevel=26.0,
                  bulge=cylinder_bulge(x, cx, 135.0, 46.0))
    part.add_body(box_distance(x, y, cx, 760, 160, 65, 34), LEG_COLOUR, bevel=30.0, base=8.0,
                  bulge=cylinder_bulge(x, cx, 160.0, 30.0))

    # Side stripe, knee patch and a hip pocket.
    part.add_print(coverage(box_distance(x, y, cx + 86, 480, 9, 215, 6)), SHIRT_COLOUR, thickness=0.6)
    knee = box_distance(x, y, cx - 10, 520, 80, 55, 22)
    part.add_print(stroke(np.abs(knee), 5.0), INK_COLOUR)
    pocket = [(cx - 115, 300), (cx - 30, 300), (cx - 30, 345), (cx - 72, 372), (cx - 115, 345)]
    part.add_print(stroke(polyline_distance(x, y, pocket + [pocket[0]]), 5.0), INK_COLOUR)
    return part


def belt():
    part = Part(1000, 768)
    x, y = part.x, part.y
    cy = 384.0
    part.add_body(box_distance(x, y, 500, cy, 410, 95, 40), LEG_COLOUR, bevel=30.0,
                  bulge=cylinder_bulge(y, cy, 95.0, 30.0))

    # Leather strap with stitching, loops and a buckle.
    part.add_print(coverage(box_distance(x, y, 500, cy, 372, 42, 4)), BELT_COLOUR, thickness=0.8)
    dashes = (np.floor(x / 14.0) % 2 == 0) & (x > 134) & (x < 866)
    for offset in (-30, 30):
        part.add_print(stroke(np.abs(y - (cy + offset)), 3.0) * dashes, "#D9C7A3", thickness=0.3)
    for loop_x in (230, 770):
        part.add_print(coverage(box_distance(x, y, loop_x, cy, 16, 52, 4)), "#553922", thickness=1.2)
    buckle = box_distance(x, y, 500, cy, 64, 54, 10)
    part.add_print(coverage(buckle) * (1.0 - coverage(box_distance(x, y, 500, cy, 38, 30, 6))),
                   METAL_COLOUR, thickness=2.0, gloss=1.4)
    part.add_print(coverage(box_distance(x, y, 500, cy, 6, 30, 3)), METAL_COLOUR, thickness=1.5, gloss=1.4)
    return part


def crotch():
    part = Part(800, 800)
    x, y = part.x, part.y
    cx = 400.0
    part.add_body(box_distance(x, y, cx, 300, 290, 48, 46), LEG_COLOUR, bevel=40.0,
                  bulge=cylinder_bulge(y, 300.0, 48.0, 20.0))
    wedge = [(cx - 170, 250), (cx + 170, 250), (cx + 95, 560), (cx - 95, 560)]
    part.add_body(polygon_distance(x, y, wedge), LEG_COLOUR, bevel=30.0, base=20.0,
                  bulge=cylinder_bulge(x, cx, 170.0, 24.0))
    part.add_body(box_distance(x, y, cx, 585, 60, 40, 30), LEG_COLOUR, bevel=24.0, base=14.0)
    part.add_recess(circle_distance(x, y, cx, 585, 22), 10.0, soft=4.0)
    part.add_print(stroke(segment_distance(x, y, (cx, 270), (cx, 520)), 5.0), INK_COLOUR)
    part.add_print(stroke(segment_distance(x, y, (cx - 150, 290), (cx + 150, 290)), 5.0), INK_COLOUR)
    return part


def foot(facing_right):
    """Side view of a shoe: rounded upper, darker sole, laces; mirrored for the other foot."""
    part = Part(960, 768)
    x = part.x if facing_right else 960.0 - part.x
    y = part.y
    part.add_body(box_distance(x, y, 480, 430, 330, 130, 110), SHOE_COLOUR, bevel=36.0,
                  bulge=cylinder_bulge(y, 430.0, 130.0, 24.0))
    part.add_body(box_distance(x, y, 300, 280, 150, 60, 50), SHOE_COLOUR, bevel=30.0, base=12.0)
    sole = box_distance(x, y, 485, 545, 340, 26, 20)
    part.add_body(sole, "#2A2A2E", bevel=16.0, base=10.0)
    for index in range(5):
        lace_x = 470 + 48 * index
        lace = segment_distance(x, y, (lace_x, 330 + 8 * index), (lace_x + 30, 370 + 8 * index))
        part.add_print(stroke(lace, 7.0), SHIRT_COLOUR, thickness=1.0)
    part.add_print(stroke(segment_distance(x, y, (180, 470), (790, 470)), 6.0), SHIRT_COLOUR)
    return part


def write_minifig():
    # Per shot: file, part, seed, direction the room light brightens towards,
    # its bright patch, and the reflected window (centre and half size, in
    # fractions of the frame).
    shots = [
        ("minifig_front.png", torso_front, 31, (1.0, 0.6), (0.25, 0.2), (0.36, 0.40, 0.07, 0.10)),
        ("minifig_back.png", torso_back, 32, (-0.8, 0.7), (0.7, 0.25), (0.62, 0.38, 0.06, 0.12)),
        ("minifig_side.png", torso_side, 33, (1.0, -0.3), (0.2, 0.6), (0.44, 0.55, 0.04, 0.14)),
        ("minifig_leg_left.png", leg_left, 34, (0.3, 1.0), (0.35, 0.1), (0.44, 0.45, 0.03, 0.16)),
        ("minifig_belt.png", belt, 35, (1.0, 0.2), (0.15, 0.4), (0.30, 0.46, 0.10, 0.02)),
        ("minifig_crotch.png", crotch, 36, (-0.5, 1.0), (0.6, 0.15), (0.43, 0.50, 0.05, 0.09)),
        ("minifig_foot_left.png", lambda: foot(False), 37, (1.0, 0.8), (0.2, 0.2), (0.38, 0.52, 0.12, 0.03)),
        ("minifig_foot_right.png", lambda: foot(True), 38, (-1.0, 0.5), (0.8, 0.3), (0.60, 0.50, 0.10, 0.03)),
    ]
    for name, build, seed, ramp, hot_spot, window in shots:
        save_rgb(name, photograph(build(), seed, ramp, hot_spot, window))


def main():
    OUT_DIR.mkdir(parents=True, exist_ok=True)
    write_brick()
    write_noise()
    write_minifig()


if __name__ == "__main__":
    main()

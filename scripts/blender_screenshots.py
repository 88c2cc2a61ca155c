# Takes the README's pictures of the zeb_camera add-on in Blender's real interface: the camera's
# "zeb camera" panel, the module's dialog as a popup over it, and the panel in Render
# properties. Run by scripts/blender-screenshots (Blender under Xvfb with event simulation); not
# meant to be run by hand.
#
# blender --factory-startup --enable-event-simulate --addons zeb_camera --python THIS -- OUT LANG
#
# Steps, each from a timer once the interface is drawn: close the splash, set the interface
# language, give the camera a hexagon at F/8 through the module's dialog, open Properties >
# Camera over the whole window, take the panel; open the popup over it, take it; cancel it; take
# Properties > Render; quit.

import os
import sys
import traceback

import bpy

OUT, LANG = sys.argv[sys.argv.index("--") + 1:][:2]
SUFFIX = "" if LANG == "en" else "_" + LANG  # blender_panel.png, blender_panel_ja.png
STEP_SECONDS = 1.5


def window():
    return bpy.context.window_manager.windows[0]


def properties_area():
    return next(a for a in window().screen.areas if a.type == 'PROPERTIES')


def press(key):
    for value in ('PRESS', 'RELEASE'):
        window().event_simulate(type=key, value=value)


def close_splash():
    press('ESC')


def prepare_scene():
    view = bpy.context.preferences.view
    view.ui_scale = 1.25
    if LANG == "ja":
        view.language = 'ja_JP'
        view.use_translate_interface = True
    camera = bpy.data.objects["Camera"]
    bpy.context.view_layer.objects.active = camera
    camera.select_set(True)
    bpy.ops.zeb_camera.camera_options(camera="Camera", shape='HEXAGON', f_value=8.0)
    area = properties_area()
    area.spaces.active.context = 'DATA'
    with bpy.context.temp_override(window=window(), area=area):
        bpy.ops.screen.screen_full_area()


def scroll_to_the_addon():
    """Scrolls down to the add-on's panel, which comes after Blender's own."""
    area = properties_area()
    region = next(r for r in area.regions if r.type == 'WINDOW')
    with bpy.context.temp_override(window=window(), area=area, region=region):
        for _ in range(30):
            bpy.ops.view2d.scroll_down()


def take(name):
    area = properties_area()
    path = os.path.join(OUT, name)
    with bpy.context.temp_override(window=window(), area=area):
        bpy.ops.screen.screenshot_area(filepath=path)
    print("wrote", path)


def show_render_properties():
    properties_area().spaces.active.context = 'RENDER'


def open_popup():
    area = properties_area()
    region = next(r for r in area.regions if r.type == 'WINDOW')
    window().event_simulate(type='MOUSEMOVE', value='NOTHING', x=area.x + area.width // 2,
                            y=area.y + area.height * 2 // 3)
    with bpy.context.temp_override(window=window(), area=area, region=region):
        bpy.ops.zeb_camera.camera_options('INVOKE_DEFAULT', camera="Camera")


STEPS = [close_splash, prepare_scene, scroll_to_the_addon,
         lambda: take("blender_panel%s.png" % SUFFIX), open_popup,
         lambda: take("blender_popup%s.png" % SUFFIX), lambda: press('ESC'),
         show_render_properties, scroll_to_the_addon,
         lambda: take("blender_render_panel%s.png" % SUFFIX), lambda: bpy.ops.wm.quit_blender()]


def next_step():
    try:
        STEPS.pop(0)()
    except Exception:
        traceback.print_exc()
        sys.stdout.flush()
        os._exit(1)
    return STEP_SECONDS if STEPS else None


bpy.app.timers.register(next_step, first_interval=3.0)

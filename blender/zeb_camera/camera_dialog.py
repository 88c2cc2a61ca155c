# The module's camera options dialog as a Blender popup, and the camera's panel in
# Properties > Camera that shows the stored record and opens the dialog.
#
# The popup is built from the module's own dialog: its title, its items in the module's order
# (a choice item becomes an enum, a number item a float), their labels and choices in the
# module's language for Blender's interface language, and the values the module loads (which
# are the active camera's, as the module fills its dialog). OK answers the module's dialog with
# the popup's values, and the module writes the record on the edited camera; closing the popup
# without OK cancels the module's dialog, which changes nothing.

import contextlib

import bpy

from . import module, records, reports
from .panel import ZebCameraPanel

CHOICE, NUMBER = 2, 8  # the host's dialog item kinds


def _item(texts, kind):
    return next(item for item in texts.items if item[0] == kind)


def _shape_items(self, context):
    """The enum entries of the choice item: the choices of the module's dialog, and the loaded
    value itself when it is none of them (a stored shape out of range), so that OK keeps it."""
    choices = self.shape_choices.split("\n") if self is not None and self.shape_choices else None
    choices = choices or _item(module.texts(), CHOICE)[2]
    names = module.zebcamera().SHAPES
    items = [(name.upper(), text, "", index)
             for index, (name, text) in enumerate(zip(names, choices))]
    loaded = self.loaded_shape if self is not None else 0
    if not 0 <= loaded < len(items):
        items.append(("VALUE_%d" % loaded, str(loaded), "", loaded))
    _shape_items.keep_alive = items  # Blender does not copy the texts of dynamic entries
    return items


def shape_text(shape):
    """A shape name of zebcamera.SHAPES as the module's dialog names it."""
    names = module.zebcamera().SHAPES
    choices = _item(module.texts(), CHOICE)[2]
    return choices[names.index(shape)] if shape in names else shape


def draw_record(layout, camera_data):
    """The record a camera data block holds, as the module reads it, or what the bloom uses
    without one."""
    texts = module.texts()
    optics = records.stored_optics(camera_data)
    package = module.zebcamera()
    if optics is None:
        shape, f_value = package.DEFAULT_OPTICS
        layout.label(text="No record: defaults apply", icon='INFO')
    else:
        shape, f_value = optics
    column = layout.column(align=True)
    column.active = optics is not None
    for caption, value in ((_item(texts, CHOICE)[1], shape_text(shape)),
                           (_item(texts, NUMBER)[1], "%.4g" % f_value)):
        split = column.split(factor=0.4)
        left = split.row()
        left.alignment = 'RIGHT'
        left.label(text=caption.rstrip(), translate=False)
        split.label(text=value, translate=False)
    if optics is not None and (shape not in package.SHAPES or not f_value > 0):
        layout.label(text="The bloom refuses this record", icon='ERROR')


def _edited_camera(context, camera):
    """The module's scene of context.scene and the index in it of the camera object named camera
    (the active object when empty). Raises LookupError saying what is missing."""
    obj = bpy.data.objects.get(camera) if camera else context.object
    if obj is None or obj.type != 'CAMERA':
        raise LookupError("no camera object %s" % (camera or "is active"))
    scene = records.ModuleScene(context.scene)
    try:
        return scene, scene.index(obj)
    except ValueError:
        raise LookupError("the camera %s is not in the scene %s"
                          % (obj.name, context.scene.name)) from None


def read_dialog(context, camera=""):
    """The module's dialog for a camera as the module builds and fills it (a
    zebcamera.CameraDialog); reading it changes nothing."""
    scene, index = _edited_camera(context, camera)
    return module.call(lambda host: host.camera_dialog(scene.scene, index))


def answer_dialog(context, camera="", shape=None, f_value=None, cancel=False):
    """Answers the module's dialog for a camera (OK with shape and f_value, an item not given
    answered with the camera's own value; or Cancel) and stores what the module wrote. The
    module's lines. An F-value the bloom could not use (0 or less, not finite) is refused with
    ValueError before the dialog runs, as `zeb-host camera-options` refuses it: nothing is
    written."""
    scene, index = _edited_camera(context, camera)
    if cancel:
        shape = f_value = None  # a cancelled dialog has no answers
    lines = module.call(lambda host: host.camera_options(scene.scene, index, shape, f_value,
                                                         cancel=cancel))
    scene.store()
    return lines


def _translate_title(title):
    """Blender 3.4 titles an operator's popup with the operator's name, translated: the module's
    title becomes that name's translation into the interface's language."""
    label = ZEB_CAMERA_OT_camera_options.bl_label
    locale = bpy.app.translations.locale
    if _titles.get(locale, label) == title:
        return
    _titles[locale] = title
    with contextlib.suppress(ValueError):
        bpy.app.translations.unregister(__name__)
    bpy.app.translations.register(
        __name__, {code: {("Operator", label): text} for code, text in _titles.items()})


_titles = {}  # locale -> the module's dialog title, where it is not the operator's name


class ZEB_CAMERA_OT_camera_options(bpy.types.Operator):
    """Open the zeb camera module's dialog for a camera's aperture shape and F-number"""

    bl_idname = "zeb_camera.camera_options"
    bl_label = "zeb camera options"
    bl_options = {'REGISTER', 'UNDO'}

    camera: bpy.props.StringProperty(
        name="Camera",
        description="The camera object whose record is written (default: the active object)",
        options={'SKIP_SAVE'},
    )
    shape: bpy.props.EnumProperty(
        name="Aperture shape", items=_shape_items, options={'SKIP_SAVE'}
    )
    f_value: bpy.props.FloatProperty(
        name="F-value", description="F-number of the lens", precision=2, step=10,
        options={'SKIP_SAVE'},
    )
    # The module's dialog as last read: its labels and choices, the shape it loaded.
    shape_label: bpy.props.StringProperty(options={'HIDDEN', 'SKIP_SAVE'})
    shape_choices: bpy.props.StringProperty(options={'HIDDEN', 'SKIP_SAVE'})
    f_value_label: bpy.props.StringProperty(options={'HIDDEN', 'SKIP_SAVE'})
    loaded_shape: bpy.props.IntProperty(options={'HIDDEN', 'SKIP_SAVE'})

    @classmethod
    def poll(cls, context):
        return module.missing() is None

    def invoke(self, context, event):
        try:
            dialog = read_dialog(context, self.camera)
        except LookupError as error:
            self.report({'ERROR'}, "zeb camera: %s" % error)
            return {'CANCELLED'}
        self.camera = self.camera or context.object.name
        _translate_title(dialog.title)
        for item in dialog.items:
            if item.kind == CHOICE:
                self.shape_label = item.caption
                self.shape_choices = "\n".join(item.choices)
                self.loaded_shape = item.value
                self.shape = next(entry[0] for entry in _shape_items(self, context)
                                  if entry[3] == item.value)
            elif item.kind == NUMBER:
                self.f_value_label = item.caption
                self.f_value = item.value
        return context.window_manager.invoke_props_dialog(self, width=340)

    def draw(self, context):
        layout = self.layout
        texts = module.texts()
        for kind, caption, _ in texts.items:  # in the module's order
            if kind == CHOICE:
                layout.prop(self, "shape", text=(self.shape_label or caption).rstrip(),
                            translate=False)
            elif kind == NUMBER:
                layout.prop(self, "f_value", text=(self.f_value_label or caption).rstrip(),
                            translate=False)
        active = context.scene.camera
        if active is not None and active.name != self.camera:
            layout.label(text="Opened with the values of the active camera, %s" % active.name,
                         icon='INFO', translate=False)

    def execute(self, context):
        given = self.properties.is_property_set
        shape = next(entry[3] for entry in _shape_items(self, context) if entry[0] == self.shape)
        try:
            lines = answer_dialog(context, self.camera, shape if given("shape") else None,
                                  self.f_value if given("f_value") else None)
        except (LookupError, ValueError) as error:  # ValueError: an F-value of 0 or less
            self.report({'ERROR'}, "zeb camera: %s" % error)
            return {'CANCELLED'}
        reports.module_lines(lines)
        return {'FINISHED'}

    def cancel(self, context):
        with contextlib.suppress(LookupError):
            reports.module_lines(answer_dialog(context, self.camera, cancel=True))


class DATA_PT_zeb_camera(ZebCameraPanel, bpy.types.Panel):
    bl_context = "data"

    @classmethod
    def poll(cls, context):
        return context.camera is not None

    def draw_content(self, context):
        layout = self.layout
        draw_record(layout, context.camera)
        obj = context.object
        if obj is None or obj.type != 'CAMERA' or obj.data != context.camera:
            return
        operator = layout.operator(ZEB_CAMERA_OT_camera_options.bl_idname,
                                   text=module.texts().camera_options, translate=False,
                                   icon='PREFERENCES')
        operator.camera = obj.name


def register():
    bpy.utils.register_class(ZEB_CAMERA_OT_camera_options)
    bpy.utils.register_class(DATA_PT_zeb_camera)


def unregister():
    if _titles:
        bpy.app.translations.unregister(__name__)
        _titles.clear()
    bpy.utils.unregister_class(DATA_PT_zeb_camera)
    bpy.utils.unregister_class(ZEB_CAMERA_OT_camera_options)

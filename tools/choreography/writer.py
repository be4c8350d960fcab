"""The patch document the player reads: a main loop, the logo texture, the shader op with every
port's keys, and a full-screen mesh. Its op ids are fixed, so the document is the same on every
run.
"""
import uuid

from keys import PORTS
import scene

SHADER_OP_ID = scene.SHADER_OP_ID


def stable_id(name):
    """A fixed op id per name, so that the document is the same on every run."""
    return str(uuid.uuid5(uuid.NAMESPACE_URL, "zelvorine/" + name))


def patch_document(shader_source, tracks):
    """The patch document: a main loop, the logo texture, the shader op and a full-screen mesh."""
    main_loop = {
        "opId": "b0472a1d-db16-4ba6-8787-f300fbdc77bb",
        "objName": "Ops.Gl.MainLoop",
        "id": stable_id("main-loop"),
        "uiAttribs": {"translate": {"x": 0, "y": 0}},
        "portsIn": [{"name": "FPS Limit", "value": 0}, {"name": "Reduce FPS not focussed", "value": 0},
                    {"name": "Clear", "value": 1}, {"name": "Fullscreen Button", "value": 0}],
        "portsOut": [{"name": "trigger", "links": [
            {"portIn": "render", "portOut": "trigger", "objIn": stable_id("shader"),
             "objOut": stable_id("main-loop")}]}],
    }
    logo = {
        "opId": "466394c3-c2a4-4a47-9b62-0d5ba8cbf3ca",
        "objName": "Ops.Gl.Texture_v2",
        "id": stable_id("logo"),
        "uiAttribs": {"translate": {"x": 240, "y": 0}},
        "portsIn": [{"name": "File", "value": "assets/plomvareth.svg"},
                    {"name": "Filter", "value": "linear"}, {"name": "Wrap", "value": "mirrored repeat"},
                    {"name": "Flip", "value": 0}, {"name": "Premultiplied", "value": 0}],
        "portsOut": [{"name": "Texture", "links": [
            {"portIn": "iChannel0", "portOut": "Texture", "objIn": stable_id("shader"),
             "objOut": stable_id("logo")}]}],
    }
    ports_in = [{"name": "render", "value": 0},
                {"name": "Fragment Code", "value": shader_source}]
    for name in PORTS:
        keys = tracks[name].keys
        if not keys:
            raise ValueError(f"{name} has no keys")
        ports_in.append({"name": name, "value": keys[0][1], "animated": True,
                         "anim": {"keys": [{"t": t, "v": v, "e": e} for (t, v, e) in keys]}})
    ports_in.append({"name": "iChannel0", "value": 0})
    shader = {
        "opId": SHADER_OP_ID,
        "objName": "Ops.Gl.Shader.CustomShader_v2",
        "id": stable_id("shader"),
        "uiAttribs": {"translate": {"x": 0, "y": 120}, "title": "Zelvorine"},
        "portsIn": ports_in,
        "portsOut": [{"name": "next", "links": [
            {"portIn": "render", "portOut": "next", "objIn": stable_id("rectangle"),
             "objOut": stable_id("shader")}]}],
    }
    rectangle = {
        "opId": "cc8c3ede-7103-410b-849f-a645793cab39",
        "objName": "Ops.Gl.Meshes.FullscreenRectangle",
        "id": stable_id("rectangle"),
        "uiAttribs": {"translate": {"x": 0, "y": 240}},
        "portsIn": [{"name": "render", "value": 0}, {"name": "Flip Y", "value": 0},
                    {"name": "Flip X", "value": 0}],
        "portsOut": [],
    }
    return {"ops": [main_loop, logo, shader, rectangle],
            "settings": {"opExample": [], "licence": "none", "isPublic": False},
            "users": [], "userOps": [], "tags": [], "name": "Zelvorine"}


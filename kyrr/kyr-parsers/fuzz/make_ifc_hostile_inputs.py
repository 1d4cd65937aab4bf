#!/usr/bin/env python3
# Writes inputs of the IFC fuzz target (ifc_fuzz.cpp: a choice byte, 1 for TINs, then the file),
# each a small IFC 4 file whose reading would be long or large, to measure the reading's bound in
# the fuzz build:
#
#   "chain.fuzz"          one proxy placed within a chain of 100,000 local placements
#   "members_chain.fuzz"  100,000 members, one placed at each link of such a chain
#   "members_chains.fuzz" the same over 100 chains of 1,000 links: a file of the same size, read
#   "shared_deep.fuzz"    10,000 products sharing one mapped item nested 16 deep
#   "fan_out_2.fuzz"      mapped items placing the level below twice, 16 levels (2^16 copies)
#   "fan_out_3.fuzz"      the same three times a level (3^16 copies)
#   "fan_out_most.fuzz"   2^14 copies of five triangles: near the most mapped items the file may place
#   "fan_out_empty.fuzz"  3^16 copies of a representation of a point
#   "fan_out_hollow.fuzz" a triangle beside 3^15 copies of a representation of a point
#   "copies_most.fuzz"    2^8 copies of 2,001 corners: near the most corners the file may make
#   "copies_over.fuzz"    2^9 copies of them: past it
#   "unit_huge.fuzz"      a length unit of 1e308 metres
#   "scale_huge.fuzz"     a mapped item scaled by 1e308
#   "scale_zero.fuzz"     a mapped item scaled by 0
#   "shifted_text.fuzz"   a project name of 100,000 characters of ISO 8859-2 ("\PB\", then "\S\c" each)
#
# Each but "members_chains.fuzz" must be read or refused within 2 s and 256 MB, all of the
# target's readings of it together; scripts/fuzz checks that after each fuzz build, writing them
# with --bounded, which leaves that one out: it is a model of 100,000 products read whole, whose
# geometry alone takes more. By hand:
#
#   kyrr/kyr-parsers/fuzz/make_ifc_hostile_inputs.py /tmp/ifc
#   /usr/bin/time -v build/fuzz/kyrr/kyr-parsers/kyr_parsers_ifc_fuzz /tmp/ifc/chain.fuzz
import os, sys

HEAD = ("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [ReferenceView]'),'2;1');\n"
        "FILE_NAME('pit.ifc','2024-01-01T00:00:00',(''),(''),'','','');\n"
        "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
        "#1=IFCPROJECT('p',$,'Quarry',$,$,'Pit model',$,(#8),#7);\n"
        "#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
        "#6=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
        "#7=IFCUNITASSIGNMENT((#5,#6));\n"
        "#8=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,$,$);\n")
TAIL = "ENDSEC;\nEND-ISO-10303-21;\n"

# One triangle as a representation (#24), and a map of it at the origin (#60) with an operator (#63).
BODY = ("#20=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)));\n"
        "#21=IFCTRIANGULATEDFACESET(#20,$,.T.,((1,2,3)),$);\n"
        "#24=IFCSHAPEREPRESENTATION(#8,'Body','Tessellation',(#21));\n"
        "#25=IFCPRODUCTDEFINITIONSHAPE($,$,(#24));\n")
ORIGIN = ("#62=IFCCARTESIANPOINT((0.,0.,0.));\n#61=IFCAXIS2PLACEMENT3D(#62,$,$);\n"
          "#63=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#62,1.,$);\n")


def chain(links, members, longest=None):
    """`links` local placements, each relative to the one before, starting anew after `longest`."""
    out = ["#1000=IFCAXIS2PLACEMENT3D(#1001,$,$);\n#1001=IFCCARTESIANPOINT((1.,0.,0.));\n"]
    for i in range(links):
        rel = "$" if i % (longest or links) == 0 else f"#{999999 + i}"
        out.append(f"#{1000000 + i}=IFCLOCALPLACEMENT({rel},#1000);\n")
        if members:
            out.append(f"#{2000000 + i}=IFCMEMBER('m',$,$,$,$,#{1000000 + i},#25,$,$);\n")
    if not members:
        out.append(f"#26=IFCBUILDINGELEMENTPROXY('x',$,'Pit',$,$,#{1000000 + links - 1},#25,$,$);\n")
    return BODY + "".join(out)


def mapped_levels(fan_out, levels, below=24):
    """Representations placing the one below `fan_out` times each, `levels` deep; the last one's id."""
    out, at = [ORIGIN], 3000
    for _ in range(levels):
        m = at
        at += 1
        out.append(f"#{m}=IFCREPRESENTATIONMAP(#61,#{below});\n")
        items = []
        for _ in range(fan_out):
            out.append(f"#{at}=IFCMAPPEDITEM(#{m},#63);\n")
            items.append(f"#{at}")
            at += 1
        below = at
        at += 1
        out.append(f"#{below}=IFCSHAPEREPRESENTATION(#8,'Body','MappedRepresentation',({','.join(items)}));\n")
    return "".join(out), below


def shared_deep(products=10000, levels=16):
    text, top = mapped_levels(1, levels)
    out = [BODY, text, f"#90=IFCPRODUCTDEFINITIONSHAPE($,$,(#{top}));\n"]
    for k in range(products):
        out.append(f"#{100000 + k}=IFCCOLUMN('c',$,$,$,$,$,#90,$,$);\n")
    return "".join(out)


def fan_out(k, levels=16, body=BODY, below=24):
    text, top = mapped_levels(k, levels, below)
    return body + text + f"#90=IFCPRODUCTDEFINITIONSHAPE($,$,(#{top}));\n#91=IFCCOLUMN('c',$,$,$,$,$,#90,$,$);\n"


# Five triangles of their own corners, and a representation of a point: no corner at all.
FIVE = BODY.replace("((0.,0.,0.),(1.,0.,0.),(0.,1.,0.))", ",".join(
    f"({t}.,0.,0.),({t}.,1.,0.),({t}.,0.,1.)" for t in range(5)).join("()")).replace(
    "((1,2,3))", ",".join(f"({3 * t + 1},{3 * t + 2},{3 * t + 3})" for t in range(5)).join("()"))
EMPTY = BODY + "#29=IFCSHAPEREPRESENTATION(#8,'Body','MappedRepresentation',(#62));\n"
# 667 triangles of their own 2,001 corners.
MANY = BODY.replace("((0.,0.,0.),(1.,0.,0.),(0.,1.,0.))", ",".join(
    f"({t}.,0.,0.),({t}.,1.,0.),({t}.,0.,1.)" for t in range(667)).join("()")).replace(
    "((1,2,3))", ",".join(f"({3 * t + 1},{3 * t + 2},{3 * t + 3})" for t in range(667)).join("()"))


def hollow(k=3, levels=15):
    """The triangle and, beside it, a mapped item of `levels` of mapped items over a point."""
    text, top = mapped_levels(k, levels, 29)
    return (EMPTY + text + f"#80=IFCREPRESENTATIONMAP(#61,#{top});\n#81=IFCMAPPEDITEM(#80,#63);\n"
            "#82=IFCSHAPEREPRESENTATION(#8,'Body','MappedRepresentation',(#21,#81));\n"
            "#90=IFCPRODUCTDEFINITIONSHAPE($,$,(#82));\n#91=IFCCOLUMN('c',$,$,$,$,$,#90,$,$);\n")


def mapped_scaled(scale):
    return (BODY + ORIGIN.replace("#62,1.,$)", f"#62,{scale},$)") +
            "#64=IFCREPRESENTATIONMAP(#61,#24);\n#65=IFCMAPPEDITEM(#64,#63);\n"
            "#66=IFCSHAPEREPRESENTATION(#8,'Body','MappedRepresentation',(#65));\n"
            "#67=IFCPRODUCTDEFINITIONSHAPE($,$,(#66));\n#68=IFCCOLUMN('c',$,$,$,$,$,#67,$,$);\n")


def unit_huge():
    return (BODY + "#26=IFCBUILDINGELEMENTPROXY('x',$,'Pit',$,$,$,#25,$,$);\n"
            "#90=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n#91=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(1.E308),#90);\n"
            "#94=IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n")


def shifted_text():
    return BODY + "#26=IFCBUILDINGELEMENTPROXY('x',$,'Pit',$,$,$,#25,$,$);\n"


files = {
    "chain.fuzz": chain(100000, members=False),
    "members_chain.fuzz": chain(100000, members=True),
    "members_chains.fuzz": chain(100000, members=True, longest=1000),
    "shared_deep.fuzz": shared_deep(),
    "fan_out_2.fuzz": fan_out(2),
    "fan_out_3.fuzz": fan_out(3),
    "fan_out_most.fuzz": fan_out(2, levels=14, body=FIVE),
    "fan_out_empty.fuzz": fan_out(3, body=EMPTY, below=29),
    "fan_out_hollow.fuzz": hollow(),
    "copies_most.fuzz": fan_out(2, levels=8, body=MANY),
    "copies_over.fuzz": fan_out(2, levels=9, body=MANY),
    "unit_huge.fuzz": unit_huge(),
    "scale_huge.fuzz": mapped_scaled("1.E308"),
    "scale_zero.fuzz": mapped_scaled("0."),
    "shifted_text.fuzz": shifted_text(),
}
args = [a for a in sys.argv[1:] if a != "--bounded"]
if "--bounded" in sys.argv[1:]:
    del files["members_chains.fuzz"]
folder = args[0] if args else "."
os.makedirs(folder, exist_ok=True)
for name, data in files.items():
    text = HEAD + data + TAIL
    if name == "shifted_text.fuzz":
        text = text.replace("'Pit model'", "'\\PB\\" + "\\S\\c" * 100000 + "'")
    if name == "unit_huge.fuzz":
        text = text.replace("#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n",
                            "#5=IFCCONVERSIONBASEDUNIT(#94,.LENGTHUNIT.,'HUGE',#91);\n")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(b"\x01" + text.encode())

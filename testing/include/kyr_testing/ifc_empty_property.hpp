#pragma once
// An IFC file whose one face set carries a property without a value ('Empty'): the IFC reader
// reads the face set and warns about the property, so the tests of reader warnings use it.

namespace kyr_testing {

inline constexpr const char* kIfcWithAnEmptyProperty =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('empty.ifc','2024-01-01T00:00:00',(''),(''),"
    "'','','');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
    "#1=IFCPROJECT('p',$,'Quarry',$,$,$,$,(#8),#7);\n#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
    "#7=IFCUNITASSIGNMENT((#5));\n#8=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,$,$);\n"
    "#20=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)));\n"
    "#21=IFCTRIANGULATEDFACESET(#20,$,.T.,((1,2,3)),$);\n#24=IFCSHAPEREPRESENTATION(#8,'Body','Tessellation',(#21));\n"
    "#25=IFCPRODUCTDEFINITIONSHAPE($,$,(#24));\n#26=IFCBUILDINGELEMENTPROXY('x',$,'Pit',$,$,$,#25,$,$);\n"
    "#40=IFCPROPERTYSINGLEVALUE('Empty',$,$,$);\n#41=IFCPROPERTYSET('ps',$,'Pset',$,(#40));\n"
    "#42=IFCRELDEFINESBYPROPERTIES('r',$,$,$,(#26),#41);\nENDSEC;\nEND-ISO-10303-21;\n";

} // namespace kyr_testing

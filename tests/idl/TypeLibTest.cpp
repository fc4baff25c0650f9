// The type library KelvoSrv.tlb, loaded the way the registrar loads it: the library's
// identity, the class, and the two interfaces it describes with their method and
// parameter names, directions and help strings; the other interfaces stay out of it.
#include "KelvoSrv.h"
#include "ProbeRegistration.h"

#include "common/UniqueResource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Kelvo::com_ptr;

namespace
{
// Loads the library afresh for each test and reads it through ITypeInfo, comparing what it finds
// with values written out in the tests. Info() fetches a type description by GUID, Methods()
// copies its function descriptions into plain strings and numbers, and the tests compare these by
// position, so the order of the expected tables matters. REGKIND_NONE keeps the load from writing
// to the registry. Attribute structures are borrowed from the type info and handed back after use;
// Methods() has to run before that, because it reads the function count from them.
class TypeLibrary : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_HRESULT_SUCCEEDED(m_com.hr());
        const std::wstring path = KelvoProbe::ProgramDirectory() + L"KelvoSrv.tlb";
        ASSERT_HRESULT_SUCCEEDED(::LoadTypeLibEx(path.c_str(), REGKIND_NONE, m_lib.put()));
    }

    com_ptr<ITypeInfo> Info(REFGUID guid)
    {
        com_ptr<ITypeInfo> info;
        // A helper that returns a value cannot use ASSERT, so a failure is only recorded here and
        // the callers test the pointer before using it.
        EXPECT_HRESULT_SUCCEEDED(m_lib->GetTypeInfoOfGuid(guid, info.put()));
        return info;
    }

    static std::wstring Name(ITypeInfo* info, MEMBERID id)
    {
        Kelvo::unique_bstr name;
        // A failed lookup gives "?" and a missing string gives "", so the two look different in a
        // failed comparison. MEMBERID_NIL asks for the type's own name instead of a member's.
        if (FAILED(info->GetDocumentation(id, name.put(), nullptr, nullptr, nullptr)))
            return L"?";
        return name.get() ? name.get() : L"";
    }
    static std::wstring Help(ITypeInfo* info, MEMBERID id)
    {
        Kelvo::unique_bstr help;
        if (FAILED(info->GetDocumentation(id, nullptr, help.put(), nullptr, nullptr)))
            return L"?";
        return help.get() ? help.get() : L"";
    }

    struct Method
    {
        std::wstring name;
        std::wstring help;
        std::vector<std::wstring> params;
        std::vector<USHORT> flags;
        std::vector<std::wstring> pointees; // name of the type each pointer parameter points to
        SHORT vtableOffset;
    };

    // "GUID" for a pointer to GUID, "*" for a pointer to anything else, "" for a value.
    static std::wstring Pointee(ITypeInfo* info, const TYPEDESC& type)
    {
        if (type.vt != VT_PTR)
            return L"";
        // For a pointer to GUID the outer type is VT_PTR, the inner one VT_USERDEFINED, and
        // hreftype leads to a type named GUID. A pointer to a pointer, such as ppv, stops at "*".
        const TYPEDESC* to = type.lptdesc;
        if (to->vt != VT_USERDEFINED)
            return L"*";
        com_ptr<ITypeInfo> ref;
        if (FAILED(info->GetRefTypeInfo(to->hreftype, ref.put())))
            return L"?";
        return Name(ref.get(), MEMBERID_NIL);
    }

    // Methods of an interface in slot order, with names and parameter flags.
    static std::vector<Method> Methods(ITypeInfo* info, TYPEATTR* attr)
    {
        std::vector<Method> out;
        for (UINT i = 0; i < attr->cFuncs; ++i)
        {
            FUNCDESC* func = nullptr;
            // Stopping early leaves a short list, which the size checks in the tests then report.
            if (FAILED(info->GetFuncDesc(i, &func)))
                break;
            Method m;
            // One entry for the method and one for each parameter: GetTask has 3 parameters and so
            // 4 names, the first going to m.name and the rest to m.params. The strings belong to
            // the caller and have to be freed once copied.
            std::vector<BSTR> names(func->cParams + 1, nullptr);
            UINT got = 0;
            info->GetNames(func->memid, names.data(), static_cast<UINT>(names.size()), &got);
            for (UINT n = 0; n < got; ++n)
            {
                (n == 0 ? m.name : m.params.emplace_back()) = names[n] ? names[n] : L"";
                ::SysFreeString(names[n]);
            }
            for (SHORT p = 0; p < func->cParams; ++p)
            {
                const ELEMDESC& param = func->lprgelemdescParam[p];
                m.flags.push_back(param.paramdesc.wParamFlags);
                m.pointees.push_back(Pointee(info, param.tdesc));
            }
            m.help = Help(info, func->memid);
            m.vtableOffset = func->oVft;
            out.push_back(std::move(m));
            // func and what it points to are invalid after this, which is why everything needed
            // was copied into m first.
            info->ReleaseFuncDesc(func);
        }
        return out;
    }

    Kelvo::unique_couninitialize m_com;
    // Declared after m_com so that it is destroyed first and the library is released before m_com
    // goes.
    com_ptr<ITypeLib> m_lib;
};

TEST_F(TypeLibrary, NamesTheLibraryAndItsClass)
{
    TLIBATTR* attr = nullptr;
    ASSERT_HRESULT_SUCCEEDED(m_lib->GetLibAttr(&attr));
    EXPECT_TRUE(::IsEqualGUID(attr->guid, LIBID_KelvoSrvLib));
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->lcid, 0x409u);
    m_lib->ReleaseTLibAttr(attr);

    Kelvo::unique_bstr name, help;
    // Index -1 asks for the library's own name and help string rather than those of one of its
    // types.
    ASSERT_HRESULT_SUCCEEDED(m_lib->GetDocumentation(-1, name.put(), help.put(), nullptr, nullptr));
    EXPECT_STREQ(name.get(), L"KelvoSrvLib");
    EXPECT_STREQ(help.get(), L"KelvoSrv 1.0 Type Library");

    com_ptr<ITypeInfo> server = Info(CLSID_KelvoServer);
    ASSERT_TRUE(server);
    EXPECT_EQ(Name(server.get(), MEMBERID_NIL), L"KelvoServer");
    EXPECT_EQ(Help(server.get(), MEMBERID_NIL), L"KelvoServer Class");
    TYPEATTR* cls = nullptr;
    ASSERT_HRESULT_SUCCEEDED(server->GetTypeAttr(&cls));
    EXPECT_EQ(cls->typekind, TKIND_COCLASS);
    EXPECT_TRUE(cls->wTypeFlags & TYPEFLAG_FCANCREATE);
    ASSERT_EQ(cls->cImplTypes, 1);
    server->ReleaseTypeAttr(cls);
    INT implFlags = 0;
    ASSERT_HRESULT_SUCCEEDED(server->GetImplTypeFlags(0, &implFlags));
    EXPECT_TRUE(implFlags & IMPLTYPEFLAG_FDEFAULT);
    HREFTYPE ref = 0;
    // A coclass lists its interfaces as references, so reaching the default one takes two steps:
    // index 0 gives a handle, and GetRefTypeInfo turns it into a description with a name.
    ASSERT_HRESULT_SUCCEEDED(server->GetRefTypeOfImplType(0, &ref));
    com_ptr<ITypeInfo> def;
    ASSERT_HRESULT_SUCCEEDED(server->GetRefTypeInfo(ref, def.put()));
    EXPECT_EQ(Name(def.get(), MEMBERID_NIL), L"IKelvoTaskManager");
}

TEST_F(TypeLibrary, DescribesTheTaskManager)
{
    com_ptr<ITypeInfo> info = Info(IID_IKelvoTaskManager);
    ASSERT_TRUE(info);
    EXPECT_EQ(Help(info.get(), MEMBERID_NIL), L"IKelvoTaskManager Interface");
    TYPEATTR* attr = nullptr;
    ASSERT_HRESULT_SUCCEEDED(info->GetTypeAttr(&attr));
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    EXPECT_FALSE(attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION));
    const std::vector<Method> methods = Methods(info.get(), attr);
    info->ReleaseTypeAttr(attr);

    const USHORT in = PARAMFLAG_FIN, retval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
    struct Want
    {
        const wchar_t* name;
        std::vector<std::wstring> params;
        std::vector<USHORT> flags; // only the parameters whose direction matters
    };
    const Want want[] = {
        {L"CreateTask",
         {L"fFlags", L"nMonSize", L"pMonitor", L"nActSize", L"pAction", L"pulTaskID"},
         {in, in, in, in, in, retval}},
        {L"CreateTaskEx", {L"nTaskSize", L"pTask", L"pulTaskID"}, {in, in, retval}},
        {L"DeleteTask", {L"ulTaskID"}, {in}},
        {L"EnumTasks", {L"fFlags", L"Component", L"nTasks", L"pTaskID", L"pnTasks"}, {in, in, in}},
        {L"EnumTasksEx",
         {L"fEnumFlags", L"fTaskFlags", L"Component", L"nTasks", L"pTaskID", L"pnTasks"},
         {in, in, in, in}},
        {L"GetTaskInfo", {L"ulTaskID", L"ppKelvoTaskInfo"}, {in, retval}},
        {L"GetTask", {L"ulTaskID", L"riid", L"ppv"}, {in, in, PARAMFLAG_FOUT}},
    };
    ASSERT_EQ(methods.size(), std::size(want));
    for (size_t i = 0; i < methods.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(methods[i].name, want[i].name);
        EXPECT_EQ(methods[i].help, std::wstring(L"method ") + want[i].name);
        EXPECT_EQ(methods[i].params, want[i].params);
        // IUnknown takes three slots, so GetTask at i = 6 is slot 9, byte 72 with 8-byte pointers.
        EXPECT_EQ(methods[i].vtableOffset, static_cast<SHORT>((3 + i) * sizeof(void*)));
        // Only the listed directions are compared, with other flag bits masked off. EnumTasks
        // lists 3 for its 5 parameters; its last one is tested after the loop.
        for (size_t p = 0; p < want[i].flags.size(); ++p)
            EXPECT_EQ(methods[i].flags[p] & (PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FRETVAL), want[i].flags[p])
                << "parameter " << p;
    }
    // Component and riid are pointers to GUID.
    EXPECT_EQ(methods[3].pointees[1], L"GUID");
    // The indexes follow the want table: method 4 is EnumTasksEx, whose Component is parameter 2
    // because two flag arguments precede it.
    EXPECT_EQ(methods[4].pointees[2], L"GUID");
    EXPECT_EQ(methods[6].pointees[1], L"GUID");
    // The id arrays travel both ways; the counts come back as the return value.
    EXPECT_EQ(methods[3].flags[4], retval);
    EXPECT_EQ(methods[4].flags[5], retval);
}

TEST_F(TypeLibrary, DescribesTheTaskInfoAndNothingElse)
{
    com_ptr<ITypeInfo> info = Info(IID_IKelvoTaskInfo);
    ASSERT_TRUE(info);
    EXPECT_EQ(Help(info.get(), MEMBERID_NIL), L"IKelvoTaskInfo Interface");
    TYPEATTR* attr = nullptr;
    ASSERT_HRESULT_SUCCEEDED(info->GetTypeAttr(&attr));
    const std::vector<Method> methods = Methods(info.get(), attr);
    info->ReleaseTypeAttr(attr);
    const wchar_t* const names[] = {L"GetMonitor", L"SetMonitor", L"GetAction", L"SetAction", L"GetData",
                                    L"SetData",    L"Start",      L"Stop",      L"Load",      L"Save"};
    ASSERT_EQ(methods.size(), std::size(names));
    for (size_t i = 0; i < methods.size(); ++i)
    {
        EXPECT_EQ(methods[i].name, names[i]);
        EXPECT_EQ(methods[i].help, std::wstring(L"method ") + names[i]);
        EXPECT_EQ(methods[i].vtableOffset, static_cast<SHORT>((3 + i) * sizeof(void*)));
    }
    EXPECT_EQ(methods[0].params, (std::vector<std::wstring>{L"nMonSize", L"pMonitor", L"pnSize"}));

    // The exact error matters: TYPE_E_ELEMENTNOTFOUND shows that the library has no such GUID, not
    // merely that the call failed.
    for (const IID* absent : {&IID_IKelvoServer, &IID_IKelvoTaskInfoEx, &IID_IKelvoTaskAct, &IID_IKelvoSystemTray})
    {
        com_ptr<ITypeInfo> none;
        EXPECT_EQ(m_lib->GetTypeInfoOfGuid(*absent, none.put()), TYPE_E_ELEMENTNOTFOUND);
    }
}
} // namespace
